/*
 * Lets tests run delayed work without real waiting: tasks wait under their due time and run on the
 * thread that calls advance.
 */
#pragma once
// A timer on a manual clock: advance() runs what falls due, in order.
#include <chrono>
#include <functional>
#include <map>
#include <utility>

#include "korvanta/selection/timer.hpp"

namespace korvanta::testing {

class FakeTimer final : public selection::Timer {
 public:
  void schedule(std::chrono::milliseconds delay, std::function<void()> fn) override {
    // The counter keeps keys unique and runs tasks due at the same moment in the order they were
    // scheduled.
    queue_.emplace(std::make_pair(now_ + delay, order_++), std::move(fn));
  }
  void advance(std::chrono::milliseconds by) {
    const auto until = now_ + by;
    while (!queue_.empty() && queue_.begin()->first.first <= until) {
      // Removed before it runs, so a task may schedule another, which also runs now if it falls
      // due by the end of this advance.
      auto node = queue_.extract(queue_.begin());
      now_ = node.key().first;
      node.mapped()();
    }
    now_ = until;
  }
  std::size_t pending() const { return queue_.size(); }

 private:
  std::chrono::milliseconds now_{0};
  long order_ = 0;
  std::map<std::pair<std::chrono::milliseconds, long>, std::function<void()>> queue_;
};

}  // namespace korvanta::testing
