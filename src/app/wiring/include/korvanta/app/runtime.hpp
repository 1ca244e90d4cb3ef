#pragma once
// The runtime: an I/O context with worker threads for the start-up tasks and
// timers, and two pools for the asynchronous command bodies (quick ones, and
// slow ones that wait on the network for seconds), so a long command never
// delays a timer or a quick command and no body ever runs on the event loop.
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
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
  asio::io_context& io() { return *io_; }
  // The dispatcher's ways to start an asynchronous body: quick and slow lane.
  commands::Spawner command_spawner();
  commands::Spawner slow_command_spawner();

  // Stops both and joins their threads (also done by the destructor).
  void stop();
  // The program's end: no new work, then a grace for the tasks and bodies
  // still running; one still running after it is let go (its thread runs on,
  // detached, holding the runtime's queues by shared ownership, never the
  // runtime). Answers whether everything ended: when not, what those bodies use
  // must outlive them, so the caller ends the process without destroying it.
  bool stop_within(std::chrono::milliseconds grace);

 private:
  struct Workers;
  void start_workers(std::size_t n);

  std::shared_ptr<asio::io_context> io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::shared_ptr<Workers> workers_;
  ElasticPool commands_;
  ElasticPool slow_commands_;
  bool stopped_ = false;
};

}  // namespace korvanta::app
