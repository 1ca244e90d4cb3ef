/*
 * Runs delayed tasks on one thread that sleeps until the earliest entry of a heap is due.
 * schedule, stop and run share the queue and the stop flag under mutex_, and a task runs with the
 * mutex released, so it may call schedule itself. stopping_ is never cleared, so a stopped timer
 * cannot be started again.
 */
#include "korvanta/selection/timer.hpp"

#include <algorithm>
#include <exception>
#include <string>

#include "korvanta/selection/threads.hpp"
#include "korvanta/util/console.hpp"

namespace korvanta::selection {
namespace {

struct Later {
  template <class E>
  bool operator()(const E& a, const E& b) const {
    // The standard heap keeps the greatest element in front, so the comparison is reversed to
    // bring the earliest due time there; equal times run in the order they were scheduled.
    return a.due != b.due ? a.due > b.due : a.order > b.order;
  }
};

void run_reporting(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    console::err(std::string("⚠️ A popup timer task failed: ") + e.what());
  } catch (...) {
    console::err("⚠️ A popup timer task failed");
  }
}

}  // namespace

ThreadTimer::~ThreadTimer() { stop(); }

void ThreadTimer::schedule(std::chrono::milliseconds delay, std::function<void()> fn) {
  const std::lock_guard lock(mutex_);
  if (stopping_) return;
  if (!thread_.joinable()) {
    auto started = spawn_named("sel-timer", [this] { run(); });
    if (!started) {
      console::err(started.error());
      return;
    }
    thread_ = std::move(*started);
  }
  queue_.push_back(Entry{std::chrono::steady_clock::now() + delay, next_order_++, std::move(fn)});
  std::push_heap(queue_.begin(), queue_.end(), Later{});
  wake_.notify_one();
}

void ThreadTimer::stop() {
  std::vector<Entry> dropped;
  std::thread thread;
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
    thread = std::move(thread_);
    wake_.notify_all();
  }
  // Joined after the lock is released, because run() must take mutex_ again to see stopping_ and
  // leave.
  if (thread.joinable()) thread.join();
  // What the dropped tasks hold goes here, outside the lock.
}

void ThreadTimer::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (queue_.empty()) {
      wake_.wait(lock);
      continue;
    }
    const auto due = queue_.front().due;
    // Looked at anew after each wake-up, since an earlier entry may have arrived or the wake-up
    // may be spurious.
    if (std::chrono::steady_clock::now() < due) {
      wake_.wait_until(lock, due);
      continue;
    }
    std::pop_heap(queue_.begin(), queue_.end(), Later{});
    std::function<void()> fn = std::move(queue_.back().fn);
    queue_.pop_back();
    lock.unlock();
    run_reporting(fn);
    // Destroys what the task captured before the lock is taken again.
    fn = nullptr;
    lock.lock();
  }
}

}  // namespace korvanta::selection
