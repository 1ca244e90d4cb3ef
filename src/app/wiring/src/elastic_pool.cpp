#include "korvanta/app/elastic_pool.hpp"

#include <stdexcept>
#include <system_error>

namespace korvanta::app {

ElasticPool::ElasticPool(std::size_t max_threads, std::chrono::milliseconds idle_timeout)
    : max_threads_(max_threads == 0 ? 1 : max_threads), idle_timeout_(idle_timeout) {}

ElasticPool::~ElasticPool() { stop(); }

std::size_t ElasticPool::threads() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void ElasticPool::post(std::function<void()> task) {
  std::vector<std::thread> finished;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) throw std::runtime_error("the command pool has stopped");
    finished.swap(finished_);
    queue_.push_back(std::move(task));
    // Every waiting thread takes one task; start one more when they are all spoken for.
    if (queue_.size() > idle_ && threads_.size() < max_threads_) {
      try {
        start_thread_locked();
      } catch (const std::system_error&) {
        if (threads_.empty()) {
          queue_.pop_back();
          throw std::runtime_error("could not start a command thread");
        }
        // The running threads will get to it.
      }
    }
    wake_.notify_one();
  }
  reap(finished);
}

void ElasticPool::start_thread_locked() {
  std::thread t([this] { work(); });
  const auto id = t.get_id();
  threads_.emplace(id, std::move(t));
}

void ElasticPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    const bool woken = wake_.wait_for(lock, idle_timeout_, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (stopping_ || !woken) break;
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
    }
    task = nullptr;  // whatever the task holds is released outside the lock
    lock.lock();
  }
  if (stopping_) return;  // stop() joins it
  // Idle too long: hand this thread's handle to the next post or stop to join.
  auto self = threads_.find(std::this_thread::get_id());
  finished_.push_back(std::move(self->second));
  threads_.erase(self);
}

void ElasticPool::reap(std::vector<std::thread>& finished) {
  for (auto& t : finished) {
    if (t.joinable()) t.join();
  }
}

void ElasticPool::stop() {
  std::map<std::thread::id, std::thread> running;
  std::vector<std::thread> finished;
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    running.swap(threads_);
    finished.swap(finished_);
  }
  for (auto& [id, t] : running) {
    if (t.joinable()) t.join();
  }
  reap(finished);
  {
    std::lock_guard lock(mutex_);
    dropped.swap(queue_);
  }
}

}  // namespace korvanta::app
