#include "korvanta/app/runtime.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>

#include "korvanta/util/console.hpp"

namespace korvanta::app {

// The worker threads and how many still run, shared with each of them.
struct Runtime::Workers {
  std::mutex mutex;
  std::condition_variable ended;
  std::vector<std::thread> threads;
  std::size_t live = 0;
};

namespace {

std::size_t or_processors(std::size_t n) {
  if (n != 0) return n;
  const unsigned hw = std::thread::hardware_concurrency();
  return hw == 0 ? 2 : hw;
}

}  // namespace

Runtime::Runtime(std::size_t worker_threads, std::size_t quick_command_threads, std::size_t slow_command_threads)
    : io_(std::make_shared<asio::io_context>()),
      work_(asio::make_work_guard(*io_)),
      workers_(std::make_shared<Workers>()),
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
  workers_->threads.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::lock_guard lock(workers_->mutex);
    workers_->threads.emplace_back([io = io_, workers = workers_] {
      // A task that throws is reported and the worker goes on with the next one.
      for (;;) {
        try {
          io->run();
          break;
        } catch (const std::exception& e) {
          console::err(std::string("⚠️ A background task failed: ") + e.what());
        } catch (...) {
          console::err("⚠️ A background task failed");
        }
      }
      const std::lock_guard ending(workers->mutex);
      --workers->live;
      workers->ended.notify_all();
    });
    ++workers_->live;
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
  io_->stop();
  for (auto& t : workers_->threads) {
    if (t.joinable()) t.join();
  }
  commands_.stop();
  slow_commands_.stop();
}

bool Runtime::stop_within(std::chrono::milliseconds grace) {
  if (stopped_) return true;
  stopped_ = true;
  const auto deadline = std::chrono::steady_clock::now() + grace;
  work_.reset();
  io_->stop();
  bool workers_ended = false;
  {
    std::unique_lock lock(workers_->mutex);
    workers_ended = workers_->ended.wait_until(lock, deadline, [this] { return workers_->live == 0; });
  }
  for (auto& t : workers_->threads) {
    if (!t.joinable()) continue;
    if (workers_ended) {
      t.join();
    } else {
      t.detach();
    }
  }
  const bool quick_ended = commands_.stop_until(deadline);
  const bool slow_ended = slow_commands_.stop_until(deadline);
  return workers_ended && quick_ended && slow_ended;
}

}  // namespace korvanta::app
