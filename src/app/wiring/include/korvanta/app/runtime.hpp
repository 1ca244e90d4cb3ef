#pragma once
// The runtime: an I/O context with worker threads for the start-up tasks and
// timers, and two pools for the asynchronous command bodies (quick ones, and
// slow ones that wait on the network for seconds), so a long command never
// delays a timer or a quick command and no body ever runs on the event loop.
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <cstddef>
#include <optional>
#include <thread>
#include <vector>

#include "korvanta/app/elastic_pool.hpp"
#include "korvanta/commands/dispatcher.hpp"

namespace korvanta::app {

class Runtime {
 public:
  // Most threads each command pool may grow to, by default.
  static constexpr std::size_t default_quick_threads = 32;
  static constexpr std::size_t default_slow_threads = 4;

  // Zero worker threads means one per processor; zero command threads means the
  // defaults above. Throws when a worker thread cannot be started.
  explicit Runtime(std::size_t worker_threads = 0, std::size_t quick_command_threads = 0,
                   std::size_t slow_command_threads = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Workers for start-up tasks and timers.
  asio::io_context& io() { return io_; }
  // The dispatcher's ways to start an asynchronous body: quick and slow lane.
  commands::Spawner command_spawner();
  commands::Spawner slow_command_spawner();

  // Stops both and joins their threads (also done by the destructor).
  void stop();

 private:
  void start_workers(std::size_t n);

  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> workers_;
  ElasticPool commands_;
  ElasticPool slow_commands_;
  bool stopped_ = false;
};

}  // namespace korvanta::app
