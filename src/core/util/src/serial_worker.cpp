#include "korvanta/util/serial_worker.hpp"

namespace korvanta::util {

SerialWorker::~SerialWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

void SerialWorker::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  queue_.push_back(std::move(task));
  wake_.notify_one();
}

void SerialWorker::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and everything asked for is done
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
  task = nullptr;
  lock.lock();
}

SerialWorker& file_writer() {
  static SerialWorker writer;
  return writer;
}

}  // namespace korvanta::util
