#include "korvanta/app/elastic_pool.hpp"

#include <stdexcept>
#include <system_error>

#include "korvanta/util/serial_worker.hpp"

namespace korvanta::app {

// Shared by the pool and each of its threads, so a thread let go at the end
// never touches a destroyed pool.
struct ElasticPool::State {
  explicit State(std::chrono::milliseconds timeout) : idle_timeout(timeout) {}
  const std::chrono::milliseconds idle_timeout;
  mutable std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable ended;  // a thread left work() while stopping
  std::deque<std::function<void()>> queue;
  std::map<std::thread::id, std::thread> threads;
  std::vector<std::thread> finished;  // ended on their own, not yet joined
  std::size_t idle = 0;
  std::size_t live = 0;  // threads inside work()
  bool stopping = false;
};

namespace {

void join_all(std::vector<std::thread>& threads) {
  for (auto& t : threads) {
    if (t.joinable()) t.join();
  }
}

}  // namespace

ElasticPool::ElasticPool(std::size_t max_threads, std::chrono::milliseconds idle_timeout)
    : max_threads_(max_threads == 0 ? 1 : max_threads),
      state_(std::make_shared<State>(idle_timeout)) {}

ElasticPool::~ElasticPool() { stop(); }

std::size_t ElasticPool::threads() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads.size();
}

void ElasticPool::post(std::function<void()> task) {
  std::vector<std::thread> finished;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) throw std::runtime_error("the command pool has stopped");
    finished.swap(state_->finished);
    state_->queue.push_back(std::move(task));
    // Every waiting thread takes one task; start one more when they are all spoken for.
    if (state_->queue.size() > state_->idle && state_->threads.size() < max_threads_) {
      try {
        start_thread_locked();
      } catch (const std::system_error&) {
        if (state_->threads.empty()) {
          state_->queue.pop_back();
          throw std::runtime_error("could not start a command thread");
        }
        // The running threads will get to it.
      }
    }
    state_->wake.notify_one();
  }
  join_all(finished);
}

void ElasticPool::start_thread_locked() {
  std::thread t([state = state_] { work(state); });
  ++state_->live;
  const auto id = t.get_id();
  state_->threads.emplace(id, std::move(t));
}

void ElasticPool::work(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    ++state->idle;
    const bool woken =
        state->wake.wait_for(lock, state->idle_timeout, [&] { return state->stopping || !state->queue.empty(); });
    --state->idle;
    if (state->stopping || !woken) break;
    util::run_front_unlocked(lock, state->queue);
  }
  --state->live;
  if (state->stopping) {
    state->ended.notify_all();
    return;  // stop() joins it or lets it go
  }
  // Idle too long: hand this thread's handle to the next post or stop to join.
  auto self = state->threads.find(std::this_thread::get_id());
  state->finished.push_back(std::move(self->second));
  state->threads.erase(self);
}

void ElasticPool::stop() { (void)stop_until(std::chrono::steady_clock::time_point::max()); }

bool ElasticPool::stop_until(std::chrono::steady_clock::time_point deadline) {
  std::map<std::thread::id, std::thread> running;
  std::vector<std::thread> finished;
  std::deque<std::function<void()>> dropped;
  bool all_ended = false;
  {
    std::unique_lock lock(state_->mutex);
    // Stopped before: its threads are joined or let go already.
    if (state_->stopping) return state_->live == 0;
    state_->stopping = true;
    state_->wake.notify_all();
    dropped.swap(state_->queue);
    const auto none_left = [&] { return state_->live == 0; };
    if (deadline == std::chrono::steady_clock::time_point::max()) {
      state_->ended.wait(lock, none_left);
      all_ended = true;
    } else {
      all_ended = state_->ended.wait_until(lock, deadline, none_left);
    }
    running.swap(state_->threads);
    finished.swap(state_->finished);
  }
  for (auto& [id, t] : running) {
    if (!t.joinable()) continue;
    if (all_ended) {
      t.join();
    } else {
      t.detach();
    }
  }
  join_all(finished);
  return all_ended;
}

}  // namespace korvanta::app
