#include "korvanta/selection/timer.hpp"

#include <algorithm>

#include "korvanta/selection/threads.hpp"

namespace korvanta::selection {
namespace {

struct Later {
  template <class E>
  bool operator()(const E& a, const E& b) const {
    return a.due != b.due ? a.due > b.due : a.order > b.order;
  }
};

}  // namespace

void ThreadTimer::schedule(std::chrono::milliseconds delay, std::function<void()> fn) {
  bool start = false;
  {
    const std::lock_guard lock(mutex_);
    queue_.push_back(Entry{std::chrono::steady_clock::now() + delay, next_order_++, std::move(fn)});
    std::push_heap(queue_.begin(), queue_.end(), Later{});
    start = !started_;
    started_ = true;
  }
  if (start) {
    spawn_detached("sel-timer", [this] { run(); });
  } else {
    wake_.notify_one();
  }
}

void ThreadTimer::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    if (queue_.empty()) {
      wake_.wait(lock);
      continue;
    }
    const auto due = queue_.front().due;
    if (std::chrono::steady_clock::now() < due) {
      wake_.wait_until(lock, due);
      continue;
    }
    std::pop_heap(queue_.begin(), queue_.end(), Later{});
    std::function<void()> fn = std::move(queue_.back().fn);
    queue_.pop_back();
    lock.unlock();
    fn();
    lock.lock();
  }
}

}  // namespace korvanta::selection
