#include "korvanta/app/runtime.hpp"

#include <exception>
#include <string>

#include "korvanta/util/console.hpp"

namespace korvanta::app {
namespace {

std::size_t or_processors(std::size_t n) {
  if (n != 0) return n;
  const unsigned hw = std::thread::hardware_concurrency();
  return hw == 0 ? 2 : hw;
}

}  // namespace

Runtime::Runtime(std::size_t worker_threads, std::size_t quick_command_threads, std::size_t slow_command_threads)
    : work_(asio::make_work_guard(io_)),
      commands_(quick_command_threads == 0 ? default_quick_threads : quick_command_threads),
      slow_commands_(slow_command_threads == 0 ? default_slow_threads : slow_command_threads) {
  const std::size_t n = or_processors(worker_threads);
  try {
    start_workers(n);
  } catch (...) {
    // A thread that cannot be started fails the build of the runtime; the ones
    // already running are joined first (a joinable thread must not be destroyed).
    stop();
    throw;
  }
}

void Runtime::start_workers(std::size_t n) {
  workers_.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    workers_.emplace_back([this] {
      // A task that throws is reported and the worker goes on with the next one.
      for (;;) {
        try {
          io_.run();
          return;
        } catch (const std::exception& e) {
          console::err(std::string("⚠️ A background task failed: ") + e.what());
        } catch (...) {
          console::err("⚠️ A background task failed");
        }
      }
    });
  }
}

Runtime::~Runtime() { stop(); }

// The dispatcher already turns every failure into a reply; the pools drop what
// a task still throws.
commands::Spawner Runtime::command_spawner() {
  return [this](std::function<void()> task) { commands_.post(std::move(task)); };
}

commands::Spawner Runtime::slow_command_spawner() {
  return [this](std::function<void()> task) { slow_commands_.post(std::move(task)); };
}

void Runtime::stop() {
  if (stopped_) return;
  stopped_ = true;
  work_.reset();
  io_.stop();
  for (auto& t : workers_) {
    if (t.joinable()) t.join();
  }
  commands_.stop();
  slow_commands_.stop();
}

}  // namespace korvanta::app
