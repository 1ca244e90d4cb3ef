#pragma once
// The runtime: an I/O context with worker threads for the start-up tasks and
// timers, and a second pool for the asynchronous command bodies, so a long
// command never delays a timer and no body ever runs on the event loop.
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <cstddef>
#include <optional>
#include <thread>
#include <vector>

#include "korvanta/commands/dispatcher.hpp"

namespace korvanta::app {

class Runtime {
 public:
  // Zero threads means one per processor. Throws when a thread cannot be started.
  explicit Runtime(std::size_t worker_threads = 0, std::size_t command_threads = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Workers for start-up tasks and timers.
  asio::io_context& io() { return io_; }
  // The dispatcher's way to start an asynchronous body.
  commands::Spawner command_spawner();

  // Stops both and joins their threads (also done by the destructor).
  void stop();

 private:
  void start_workers(std::size_t n);

  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> workers_;
  asio::thread_pool commands_;
  bool stopped_ = false;
};

}  // namespace korvanta::app
