#pragma once
// DbPool: a fair pool of PostgreSQL connections shared by reference counting.
// Any thread may run statements on it at the same time; each statement holds
// one connection for its duration.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "korvanta/db/error.hpp"
#include "korvanta/db/query.hpp"
#include "korvanta/db/rows.hpp"
#include "korvanta/util/unique_fd.hpp"

namespace korvanta::db {

class Connection;

struct PoolOptions {
  std::size_t max_connections = 5;
  std::size_t min_connections = 0;
  std::chrono::milliseconds acquire_timeout = std::chrono::seconds(30);  // also the first connection's limit
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(600);
  std::chrono::milliseconds max_lifetime = std::chrono::seconds(1800);
  bool test_before_acquire = true;  // ping an idle connection before handing it out
  // Budget of that ping, apart from the acquire time-out: a connection that went
  // silent while idle (suspend, NAT time-out) is given up quickly and replaced.
  std::chrono::milliseconds idle_check_timeout = std::chrono::seconds(3);
  bool fair = true;  // waiters are served in arrival order (always on here)
  // Upper bound for one statement, so a stalled server never hangs a caller.
  std::chrono::milliseconds statement_timeout = std::chrono::seconds(120);
  // When readable, connect() gives up its first connection at once with
  // pool_closed (the program asked to end while starting); -1 for none.
  int start_cancel_fd = -1;
};

class DbPool;

// A connection taken from the pool; goes back (or is closed) when destroyed.
class PooledConnection {
 public:
  PooledConnection(PooledConnection&&) noexcept;
  PooledConnection& operator=(PooledConnection&&) = delete;
  PooledConnection(const PooledConnection&) = delete;
  ~PooledConnection();

  DbResult<Rows> fetch(const Query& query);
  DbResult<std::uint64_t> execute(const Query& query);  // rows affected
  // The same with a time-out of its own, for a statement known to outlast the pool's
  // (building an index over a large table).
  DbResult<std::uint64_t> execute(const Query& query, std::chrono::milliseconds timeout);
  // Closes the connection when it is let go instead of pooling it (its session
  // holds something the next caller must not inherit).
  void discard();
  // Waits up to `timeout` for a notification on a channel this connection
  // LISTENs on: whether one came. The pool's close ends the wait (pool closed).
  DbResult<bool> wait_for_notification(std::chrono::milliseconds timeout);

 private:
  friend class DbPool;
  PooledConnection(std::shared_ptr<DbPool> pool, std::unique_ptr<Connection> conn, bool dedicated = false);
  std::shared_ptr<DbPool> pool_;
  std::unique_ptr<Connection> conn_;
  bool dedicated_ = false;  // outside the pool's count: closed when let go
};

class DbPool : public std::enable_shared_from_this<DbPool> {
 public:
  // Parses the URL and makes the first connection within the acquire time-out;
  // while the server refuses connections it retries with growing pauses.
  static DbResult<std::shared_ptr<DbPool>> connect(const std::string& url, PoolOptions options = {});
  ~DbPool();

  DbResult<PooledConnection> acquire();
  // A connection of its own beside the pooled ones (not counted, never pooled,
  // closed when let go), for a session that waits on the server for long
  // (LISTEN); the pool's close ends its waits as it ends every other.
  DbResult<PooledConnection> open_dedicated();

  // One statement on any pooled connection.
  DbResult<Rows> fetch(const Query& query);
  DbResult<std::uint64_t> execute(const Query& query);

  // Closes idle connections and refuses further acquires; connections in use close on return.
  // Every wait on the network in progress ends at once with pool_closed (a connect,
  // an acquire's check of an idle connection, a statement): a server gone silent
  // never holds the end of the program.
  void close();

  const PoolOptions& options() const { return options_; }
  std::size_t size() const;  // open connections, in use or idle
  std::size_t idle_count() const;

 private:
  struct Idle {
    std::unique_ptr<Connection> conn;
    std::chrono::steady_clock::time_point since;
  };
  DbPool(std::string url, PoolOptions options);
  friend class PooledConnection;
  void give_back(std::unique_ptr<Connection> conn);
  DbResult<std::unique_ptr<Connection>> open_connection(std::chrono::steady_clock::time_point deadline);
  bool expired(const Connection& c, std::chrono::steady_clock::time_point now) const;
  void reap_loop();

  const std::string url_;
  const PoolOptions options_;
  // One waiting acquire; it lives on that caller's stack while it is queued.
  struct Waiter {
    std::condition_variable wake;
  };
  // Wakes the head of the queue, the only waiter that may take a connection
  // (the others would find it is not their turn and sleep again). Under the lock.
  void wake_head();
  void wake_all_waiters();

  mutable std::mutex mutex_;
  std::deque<Idle> idle_;
  std::deque<Waiter*> waiters_;  // in arrival order
  std::size_t size_ = 0;
  bool closed_ = false;
  util::WakeFd closing_;      // signalled by close(); every connection's waits watch it
  int start_cancel_fd_ = -1;  // options_.start_cancel_fd while connect() makes the first connection
  std::condition_variable reaper_wake_;
  std::thread reaper_;
};

}  // namespace korvanta::db
