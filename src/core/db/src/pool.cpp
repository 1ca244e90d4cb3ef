/*
 * Lends PostgreSQL connections to callers, up to max_connections at a time. acquire queues the
 * caller, serves the head of the queue from idle_ or with a new connection, and returns a
 * PooledConnection whose destructor hands the connection to give_back. One mutex guards idle_,
 * size_, waiters_ and closed_; acquire releases it while it tests, opens or closes a connection.
 * size_ counts idle connections, lent ones and those being opened, but not dedicated ones. A
 * background thread closes connections that stay idle or live too long.
 */
#include "korvanta/db/pool.hpp"

#include <algorithm>

#include "connection.hpp"

namespace korvanta::db {

using std::chrono::steady_clock;

// ---- PooledConnection ----

PooledConnection::PooledConnection(std::shared_ptr<DbPool> pool, std::unique_ptr<Connection> conn, bool dedicated)
    : pool_(std::move(pool)), conn_(std::move(conn)), dedicated_(dedicated) {}

// The move leaves both pointers of other null, so its destructor gives nothing back and the
// connection returns only once.
PooledConnection::PooledConnection(PooledConnection&& other) noexcept
    : pool_(std::move(other.pool_)), conn_(std::move(other.conn_)), dedicated_(other.dedicated_) {}

PooledConnection::~PooledConnection() {
  if (dedicated_) return;  // conn_ closes with this
  if (pool_ && conn_) pool_->give_back(std::move(conn_));
}

DbResult<Rows> PooledConnection::fetch(const Query& query) {
  // The deadline counts from this call, so time spent waiting in acquire does not shorten it.
  return conn_->run(query, steady_clock::now() + pool_->options().statement_timeout);
}

DbResult<std::uint64_t> PooledConnection::execute(const Query& query) {
  auto rows = fetch(query);
  if (!rows) return rows.failure();
  return rows->rows_affected();
}

DbResult<std::uint64_t> PooledConnection::execute(const Query& query, std::chrono::milliseconds timeout) {
  auto rows = conn_->run(query, steady_clock::now() + timeout);
  if (!rows) return rows.failure();
  return rows->rows_affected();
}

void PooledConnection::discard() { conn_->discard(); }

DbResult<bool> PooledConnection::wait_for_notification(std::chrono::milliseconds timeout) {
  return conn_->wait_for_notification(steady_clock::now() + timeout);
}

// ---- DbPool ----

DbPool::DbPool(std::string url, PoolOptions options) : url_(std::move(url)), options_(options) {}

DbPool::~DbPool() {
  {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    idle_.clear();
    wake_all_waiters();
  }
  // closed_ was set under the mutex, so the reaper either sees it before it waits or gets this
  // notify. The thread uses this object and must be joined before the members go; it does not
  // exist when the first connection failed.
  reaper_wake_.notify_all();
  if (reaper_.joinable()) reaper_.join();
}

DbResult<std::shared_ptr<DbPool>> DbPool::connect(const std::string& url, PoolOptions options) {
  if (auto ok = Connection::check_url(url); !ok) return std::move(ok).failure();
  std::shared_ptr<DbPool> pool(new DbPool(url, options));
  {
    // The first connection is made now, so a wrong URL or a dead server shows at start.
    // No other thread has the pool yet.
    pool->start_cancel_fd_ = options.start_cancel_fd;
    auto conn = pool->acquire();
    pool->start_cancel_fd_ = -1;
    if (!conn) return conn.failure();
  }
  // The thread gets a raw pointer because a shared_ptr would keep the pool alive for as long as
  // the thread runs, and the destructor that ends it would not be reached.
  pool->reaper_ = std::thread([raw = pool.get()] { raw->reap_loop(); });
  return pool;
}

bool DbPool::expired(const Connection& c, steady_clock::time_point now) const {
  return c.broken() || now - c.created_at() >= options_.max_lifetime;
}

DbResult<std::unique_ptr<Connection>> DbPool::open_connection(steady_clock::time_point deadline) {
  auto pause = std::chrono::milliseconds(10);
  // start_cancel_fd_ is -1 except while connect makes the first connection, so later ones watch
  // only closing_.
  const StopFds stop{closing_.fd(), start_cancel_fd_};
  while (true) {
    auto c = Connection::connect(url_, deadline, stop);
    if (c) {
      (*c)->watch_for_stop({closing_.fd(), -1});
      return std::move(*c);
    }
    auto& e = c.error();
    if (e.stopped) return fail(DbError::pool_closed());
    if (e.timed_out) return fail(DbError::pool_timed_out());
    // Only a refusal is worth another try. Other errors go back at once, marked as having happened
    // while connecting.
    if (!e.refused) {
      e.error.connecting = true;
      return fail(std::move(e.error));
    }
    // The server refuses connections (not up yet?): try again until the deadline.
    const auto now = steady_clock::now();
    // No further attempt fits before the deadline. The time left is still spent watching for a
    // stop, so a closing pool is reported as closed and not as a timeout.
    if (now + pause >= deadline) {
      if (stop_requested_before(stop, deadline)) return fail(DbError::pool_closed());
      return fail(DbError::pool_timed_out());
    }
    if (stop_requested_before(stop, now + pause)) return fail(DbError::pool_closed());
    // The pauses run 10, 20, 40 and so on to 640 ms, then stay at 1000 ms.
    pause = std::min(pause * 2, std::chrono::milliseconds(1000));
  }
}

DbResult<PooledConnection> DbPool::open_dedicated() {
  {
    const std::lock_guard lock(mutex_);
    if (closed_) return fail(DbError::pool_closed());
  }
  auto conn = open_connection(steady_clock::now() + options_.acquire_timeout);
  if (!conn) return conn.failure();
  // size_ is not touched, so this works even when max_connections are lent out. The true flag
  // makes the destructor close the connection instead of giving it back.
  return PooledConnection(shared_from_this(), std::move(*conn), true);
}

DbResult<PooledConnection> DbPool::acquire() {
  const auto deadline = steady_clock::now() + options_.acquire_timeout;
  std::unique_lock lock(mutex_);
  // waiters_ holds a pointer to this local, so a return must be preceded by leave_queue.
  Waiter self;
  waiters_.push_back(&self);
  const auto leave_queue = [&] {
    waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &self));
    wake_head();  // the next one may find a connection too
  };
  while (true) {
    if (closed_) {
      leave_queue();
      return fail(DbError::pool_closed());
    }
    if (waiters_.front() == &self) {
      if (!idle_.empty()) {
        // give_back adds at the back too, so the latest returned connection is used first and the
        // surplus ones age at the front until the reaper takes them.
        auto conn = std::move(idle_.back().conn);
        idle_.pop_back();
        const auto now = steady_clock::now();
        if (expired(*conn, now)) {
          // The slot is free again but the place in the queue is kept; the loop then tries the
          // next idle connection or opens a new one.
          --size_;
          lock.unlock();
          conn.reset();
          lock.lock();
          continue;
        }
        // Test outside the lock; our place at the head of the queue is kept meanwhile.
        lock.unlock();
        const bool alive =
            !options_.test_before_acquire || conn->ping(std::min(deadline, now + options_.idle_check_timeout));
        lock.lock();
        if (!alive) {
          --size_;
          lock.unlock();
          conn.reset();
          lock.lock();
          continue;
        }
        leave_queue();
        lock.unlock();
        return PooledConnection(shared_from_this(), std::move(conn));
      }
      if (size_ < options_.max_connections) {
        ++size_;  // reserve the slot while connecting
        // Leaving before the slow connect lets the next waiter be served meanwhile.
        leave_queue();
        lock.unlock();
        auto conn = open_connection(deadline);
        if (!conn) {
          lock.lock();
          // Hand back the reserved slot and wake the head, which may be waiting for room under
          // max_connections.
          --size_;
          wake_head();
          return conn.failure();
        }
        return PooledConnection(shared_from_this(), std::move(*conn));
      }
    }
    if (self.wake.wait_until(lock, deadline) == std::cv_status::timeout && steady_clock::now() >= deadline) {
      leave_queue();
      return fail(DbError::pool_timed_out());
    }
  }
}

void DbPool::give_back(std::unique_ptr<Connection> conn) {
  const auto now = steady_clock::now();
  std::unique_lock lock(mutex_);
  // A holder that left a transaction open (it failed or threw before COMMIT or
  // ROLLBACK) must not hand that transaction to the next caller.
  if (closed_ || expired(*conn, now) || conn->in_transaction()) {
    // The slot is freed before the wake, so that the head finds room for a new connection. The old
    // one is closed after the unlock, so others need not wait for that.
    --size_;
    wake_head();
    lock.unlock();
    conn.reset();
    return;
  }
  idle_.push_back(Idle{std::move(conn), now});
  wake_head();
  lock.unlock();
  // The reaper may be asleep for up to an hour; it must work out its next wake-up again with this
  // entry included.
  reaper_wake_.notify_all();
}

void DbPool::reap_loop() {
  std::unique_lock lock(mutex_);
  while (!closed_) {
    const auto now = steady_clock::now();
    auto next = now + std::chrono::hours(1);
    std::vector<std::unique_ptr<Connection>> to_close;
    for (auto it = idle_.begin(); it != idle_.end();) {
      const auto idle_end = it->since + options_.idle_timeout;
      const auto life_end = it->conn->created_at() + options_.max_lifetime;
      if (now >= idle_end || now >= life_end) {
        to_close.push_back(std::move(it->conn));
        it = idle_.erase(it);
        --size_;
      } else {
        next = std::min({next, idle_end, life_end});
        ++it;
      }
    }
    if (!to_close.empty()) {
      wake_head();
      lock.unlock();
      to_close.clear();
      lock.lock();
      // idle_ may have changed while the lock was released, so scan again before choosing how long
      // to sleep.
      continue;
    }
    reaper_wake_.wait_until(lock, next);
  }
}

void DbPool::close() {
  // Outlives the locked block, so idle connections close after the mutex is released. Lent ones
  // are closed when give_back sees closed_.
  std::deque<Idle> closing;
  {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    size_ -= idle_.size();
    closing.swap(idle_);
    wake_all_waiters();
  }
  closing_.signal();
  reaper_wake_.notify_all();
}

// Call with mutex_ held. Only the head may take a connection, and each Waiter has its own
// condition variable, so this wakes exactly the thread that can go on.
void DbPool::wake_head() {
  if (!waiters_.empty()) waiters_.front()->wake.notify_one();
}

void DbPool::wake_all_waiters() {
  for (Waiter* w : waiters_) w->wake.notify_one();
}

std::size_t DbPool::size() const {
  const std::lock_guard lock(mutex_);
  return size_;
}

std::size_t DbPool::idle_count() const {
  const std::lock_guard lock(mutex_);
  return idle_.size();
}

DbResult<Rows> DbPool::fetch(const Query& query) {
  // The connection is given back when this returns. Two calls may use different sessions, so a
  // transaction or session setting needs one PooledConnection held throughout.
  auto conn = acquire();
  if (!conn) return conn.failure();
  return conn->fetch(query);
}

DbResult<std::uint64_t> DbPool::execute(const Query& query) {
  auto conn = acquire();
  if (!conn) return conn.failure();
  return conn->execute(query);
}

}  // namespace korvanta::db
