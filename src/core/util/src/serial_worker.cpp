/*
 * Runs posted tasks one after another on a thread started by the first post. mutex_ guards the
 * queue and the state flags, and stop lets the worker empty the queue before joining it.
 * Exceptions from tasks are swallowed.
 */
#include "korvanta/util/serial_worker.hpp"

namespace korvanta::util {

SerialWorker::~SerialWorker() { stop(); }

void SerialWorker::stop() {
  // Lets one caller at a time join; a later one finds the thread no longer joinable.
  const std::lock_guard joining(join_mutex_);
  bool started = false;
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    started = started_;
    wake_.notify_all();
  }
  // Once stopping, nothing else writes thread_.
  if (started && thread_.joinable()) thread_.join();
}

void SerialWorker::post(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  // No worker will take the task any more, so it runs on the caller's thread. While a stopping
  // worker is still draining, the task is queued as usual.
  if (stopping_ && (finished_ || !started_)) {
    lock.unlock();
    try {
      task();
    } catch (...) {
    }
    return;
  }
  if (!started_) {
    thread_ = std::thread([this] { run(); });
    started_ = true;
  }
  queue_.push_back(std::move(task));
  wake_.notify_one();
}

void SerialWorker::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) {  // stopping, and everything asked for is done
      finished_ = true;
      return;
    }
    run_front_unlocked(lock, queue_);
  }
}

void run_front_unlocked(std::unique_lock<std::mutex>& lock, std::deque<std::function<void()>>& queue) {
  auto task = std::move(queue.front());
  queue.pop_front();
  lock.unlock();
  try {
    task();
  } catch (...) {
  }
  // Destroys the task's captures before locking again, so their destructors may post without a
  // deadlock.
  task = nullptr;
  lock.lock();
}

SerialWorker& file_writer() {
  static SerialWorker writer;
  return writer;
}

}  // namespace korvanta::util
