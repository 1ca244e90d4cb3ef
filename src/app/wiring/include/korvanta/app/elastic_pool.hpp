#pragma once
// A thread pool that grows while every thread is busy, up to a cap, and lets a
// thread go after it has been idle for a while. Command bodies block (network,
// database), so a fixed pool of one thread per processor can be held entirely by
// a few slow calls; this one starts another thread instead, up to the cap.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace korvanta::app {

class ElasticPool {
 public:
  explicit ElasticPool(std::size_t max_threads, std::chrono::milliseconds idle_timeout = std::chrono::seconds(30));
  ~ElasticPool();
  ElasticPool(const ElasticPool&) = delete;
  ElasticPool& operator=(const ElasticPool&) = delete;

  // Queues a task. Throws std::runtime_error once stopped or when no thread can
  // run it (none exists and none can be started). A task that throws is dropped
  // quietly: callers turn failures into values themselves.
  void post(std::function<void()> task);

  // Lets running tasks finish, drops queued ones and joins every thread.
  void stop();

  std::size_t threads() const;

 private:
  void work();
  void start_thread_locked();
  void reap(std::vector<std::thread>& finished);

  const std::size_t max_threads_;
  const std::chrono::milliseconds idle_timeout_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::map<std::thread::id, std::thread> threads_;
  std::vector<std::thread> finished_;  // ended on their own, not yet joined
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace korvanta::app
