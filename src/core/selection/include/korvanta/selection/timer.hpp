#pragma once
// Delayed work of the popup (pre-creation, auto-hide). One thread serves every
// delay, so a showing costs a queue entry rather than a sleeping thread.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace korvanta::selection {

class Timer {
 public:
  virtual ~Timer() = default;
  // Runs fn once, on the timer's thread, after the delay. fn must not block long.
  virtual void schedule(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
};

// The real timer: one named thread ("sel-timer"), started on first use and
// joined by stop() or the destructor. A task that throws is reported and the
// thread goes on with the next one.
class ThreadTimer final : public Timer {
 public:
  ThreadTimer() = default;
  ~ThreadTimer() override;
  ThreadTimer(const ThreadTimer&) = delete;
  ThreadTimer& operator=(const ThreadTimer&) = delete;

  // After stop() the task is dropped.
  void schedule(std::chrono::milliseconds delay, std::function<void()> fn) override;
  // Lets a running task finish, drops the queued ones and joins the thread.
  void stop();

 private:
  struct Entry {
    std::chrono::steady_clock::time_point due;
    std::uint64_t order;
    std::function<void()> fn;
  };
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Entry> queue_;  // a heap on (due, order)
  std::uint64_t next_order_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace korvanta::selection
