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
#include <memory>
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
  // The same, but a task still running at the deadline is let go: its thread
  // runs on, detached, and ends on its own (it keeps the pool's shared state
  // alive, never the pool itself). Answers whether every thread had ended.
  bool stop_until(std::chrono::steady_clock::time_point deadline);

  std::size_t threads() const;

 private:
  struct State;
  static void work(const std::shared_ptr<State>& state);
  void start_thread_locked();

  const std::size_t max_threads_;
  std::shared_ptr<State> state_;
};

}  // namespace korvanta::app
