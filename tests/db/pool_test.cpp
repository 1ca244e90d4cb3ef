#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "korvanta/db/pool.hpp"
#include "korvanta/testing/outage_relay.hpp"
#include "korvanta/testing/test_database.hpp"
#include "korvanta/util/unique_fd.hpp"
#include "silent_proxy.hpp"

namespace korvanta::db {
namespace {

using namespace std::chrono_literals;
using korvanta::testing::TestDatabase;

TEST(DbPoolOptions, DefaultsAreTheProgramsFixedOptions) {
  const PoolOptions o;
  EXPECT_EQ(o.max_connections, 5u);
  EXPECT_EQ(o.min_connections, 0u);
  EXPECT_EQ(o.acquire_timeout, 30s);
  EXPECT_EQ(o.idle_timeout, 600s);
  EXPECT_EQ(o.max_lifetime, 1800s);
  EXPECT_TRUE(o.test_before_acquire);
  EXPECT_TRUE(o.fair);
}

TEST(DbPool, SixthWaiterTimesOutWithThePoolText) {
  TestDatabase db;
  ASSERT_TRUE(db.ok());
  auto pool = db.pool();  // the program's options, 30 s acquire time-out included
  ASSERT_NE(pool, nullptr);
  std::vector<PooledConnection> held;
  for (int i = 0; i < 5; ++i) {
    auto c = pool->acquire();
    ASSERT_TRUE(c.ok()) << c.error().text();
    held.push_back(std::move(*c));
  }
  EXPECT_EQ(pool->size(), 5u);
  const auto start = std::chrono::steady_clock::now();
  auto sixth = pool->fetch(Query("SELECT 1"));
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(sixth.ok());
  EXPECT_EQ(sixth.error().text(), "pool timed out while waiting for an open connection");
  EXPECT_GE(waited, 29s);  // it did wait for the whole time-out, not fail at once
  held.clear();
  EXPECT_TRUE(pool->fetch(Query("SELECT 1")).ok());
}

TEST(DbPool, RefusedServerEndsWithTheTimeOutWithinTheLimit) {
  // A loopback port that nothing listens on refuses every connection.
  const std::string url = "postgres://nobody:pw@127.0.0.1:9/none";
  const auto start = std::chrono::steady_clock::now();
  auto pool = DbPool::connect(url);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(pool.ok());
  EXPECT_EQ(pool.error().text(), "pool timed out while waiting for an open connection");
  EXPECT_GE(waited, 29s);  // it kept retrying while refused
  EXPECT_LT(waited, 40s);  // and gave up at the time-out
}

TEST(DbPool, OtherConnectErrorsEndAtOnce) {
  TestDatabase db;
  ASSERT_TRUE(db.ok());
  struct Case {
    std::string url;
    std::string text_prefix;
  };
  const Case cases[] = {
      {TestDatabase::url_for(db.url(), "no_such_database_here"),
       "error returned from database: database \"no_such_database_here\" does not exist"},
      {"postgres://korvanta:wrong-password@" + db.url().substr(db.url().find('@') + 1),
       "error returned from database: password authentication failed"},
      {"postgres://[::1", "error with configuration: "},
      {"postgres://x@127.0.0.1:5432/db?sslmode=nonsense", "error with configuration: "},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    auto pool = DbPool::connect(c.url);
    ASSERT_FALSE(pool.ok()) << c.url;
    EXPECT_TRUE(pool.error().text().starts_with(c.text_prefix)) << pool.error().text();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << c.url;
  }
}

TEST(DbPool, ConfigurationErrorsNeverShowThePassword) {
  // libpq quotes the part of a URL it cannot parse; the password must not come along.
  const std::string urls[] = {
      "postgres://user:s3cret-pw@[::1/db",
      "postgres://user:s3cret-pw%zz@127.0.0.1/db",
      "postgres://user@127.0.0.1/db?password=s3cret-pw%zz",
      "postgres://user:s3cret-pw@127.0.0.1/db?password=s3cret-pw%zz",
      "  postgres://user:s3cret-pw@127.0.0.1/db",  // blanks from a .env line: read as key=value text
  };
  for (const auto& url : urls) {
    auto pool = DbPool::connect(url);
    ASSERT_FALSE(pool.ok()) << url;
    const std::string text = pool.error().text();
    EXPECT_TRUE(text.starts_with("error with configuration: ")) << text;
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
  }
  // A short password is masked where it is shown, and the rest of the text stays readable.
  auto pool = DbPool::connect("postgres://user:a@[::1/db");
  ASSERT_FALSE(pool.ok());
  EXPECT_EQ(pool.error().text(),
            "error with configuration: end of string reached when looking for matching \"]\" in IPv6 host address "
            "in URI: \"postgres://user:********@[::1/db\"");
}

TEST(DbPool, ConnectionLeftInsideATransactionServesNobodyElse) {
  TestDatabase db;
  ASSERT_TRUE(db.ok());
  db.exec("CREATE TABLE notes (n int)");
  auto pool = db.pool();
  ASSERT_NE(pool, nullptr);
  {
    // A holder that gives up between BEGIN and COMMIT.
    auto c = pool->acquire();
    ASSERT_TRUE(c.ok()) << c.error().text();
    ASSERT_TRUE(c->execute(Query("BEGIN")).ok());
    ASSERT_TRUE(c->execute(Query("INSERT INTO notes VALUES (1)")).ok());
  }
  EXPECT_EQ(pool->idle_count(), 0u);
  auto rows = pool->fetch(Query("SELECT COUNT(*) AS n FROM notes"));
  ASSERT_TRUE(rows.ok()) << rows.error().text();
  EXPECT_EQ(*(*rows)[0].int64("n"), 0);  // the uncommitted row is gone, not visible in a shared transaction
  EXPECT_EQ(pool->idle_count(), 1u);
}

// A pool of one connection, for callers that queue behind it.
std::shared_ptr<DbPool> one_connection_pool(TestDatabase& db) {
  PoolOptions options;
  options.max_connections = 1;
  return db.pool(options);
}

TEST(DbPool, WaitersAreServedInArrivalOrder) {
  TestDatabase db;
  ASSERT_TRUE(db.ok());
  auto pool = one_connection_pool(db);
  ASSERT_NE(pool, nullptr);
  auto first = pool->acquire();
  ASSERT_TRUE(first.ok());

  std::mutex m;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&, i] {
      auto c = pool->acquire();
      ASSERT_TRUE(c.ok()) << c.error().text();
      const std::lock_guard lock(m);
      order.push_back(i);
    });
    std::this_thread::sleep_for(100ms);  // let waiter i queue before waiter i+1
  }
  { auto release = std::move(*first); }
  for (auto& t : waiters) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(DbPool, BrokenIdleConnectionIsReplacedBeforeHandOut) {
  TestDatabase db;
  ASSERT_TRUE(db.ok());
  auto pool = db.pool();
  ASSERT_NE(pool, nullptr);
  auto pid_rows = pool->fetch(Query("SELECT pg_backend_pid()::bigint AS pid"));
  ASSERT_TRUE(pid_rows.ok());
  const auto pid = (*pid_rows)[0].int64("pid");
  ASSERT_TRUE(pid.ok());
  EXPECT_EQ(pool->idle_count(), 1u);
  // Kill the idle connection's server process from outside.
  db.exec("SELECT pg_terminate_backend(" + std::to_string(*pid) + ")");
  std::this_thread::sleep_for(200ms);
  auto again = pool->fetch(Query("SELECT pg_backend_pid()::bigint AS pid"));
  ASSERT_TRUE(again.ok()) << again.error().text();
  EXPECT_NE(*(*again)[0].int64("pid"), *pid);
  EXPECT_EQ(pool->size(), 1u);
}

// An idle connection whose packets vanish (suspend, NAT time-out) is given up
// within its own short check, not the whole acquire time-out, and replaced.
TEST(DbPool, SilentIdleConnectionIsGivenUpQuicklyAndReplaced) {
  TestDatabase db;
  ASSERT_TRUE(db.ok());
  std::string host;
  std::uint16_t port = 0;
  ASSERT_TRUE(testing::SilentProxy::target_of(db.url(), host, port)) << "the test server is not on TCP";
  testing::SilentProxy proxy(host, port);
  auto pool = DbPool::connect(testing::SilentProxy::through(db.url(), proxy.port()));
  ASSERT_TRUE(pool.ok()) << pool.error().text();
  ASSERT_TRUE((*pool)->fetch(Query("SELECT 1 AS one")).ok());
  EXPECT_EQ((*pool)->idle_count(), 1u);

  proxy.silence();
  const auto started = std::chrono::steady_clock::now();
  auto again = (*pool)->fetch(Query("SELECT 2::bigint AS two"));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(again.ok()) << again.error().text();
  EXPECT_EQ(*(*again)[0].int64("two"), 2);
  EXPECT_LT(took, (*pool)->options().acquire_timeout);
}

TEST(DbPool, IdleConnectionsAreClosedAfterTheIdleTimeOut) {
  TestDatabase db;
  ASSERT_TRUE(db.ok());
  PoolOptions options;
  options.idle_timeout = 300ms;
  auto pool = db.pool(options);
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->size(), 1u);
  for (int i = 0; i < 50 && pool->size() != 0; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(pool->size(), 0u);  // minimum 0: nothing kept for its own sake
  EXPECT_TRUE(pool->fetch(Query("SELECT 1")).ok());
}

TEST(DbPool, ClosedPoolRefusesAcquire) {
  TestDatabase db;
  ASSERT_TRUE(db.ok());
  auto pool = db.pool();
  ASSERT_NE(pool, nullptr);
  pool->close();
  auto r = pool->fetch(Query("SELECT 1"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "attempted to acquire a connection on a closed pool");
}

// A database gone silent (connects and statements hang) never holds a caller
// past close(): whatever it waits on, the wait ends at once with the closed
// pool's answer, far inside its own time-outs (30 s to connect, 120 s a statement).
TEST(DbPool, CloseEndsEveryWaitOnASilentDatabase) {
  TestDatabase db;
  ASSERT_TRUE(db.ok());
  struct Case {
    const char* name;
    bool connects_anew;      // no idle connection is kept: the caller connects
    bool holds_connection;   // the caller runs a statement on a connection it holds
    const char* error_text;
  };
  const Case cases[] = {
      {"a connect", true, false, "attempted to acquire a connection on a closed pool"},
      {"the check of an idle connection", false, false, "attempted to acquire a connection on a closed pool"},
      {"a statement", false, true, "error communicating with database: connection pool closed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    korvanta::testing::OutageRelay relay(korvanta::testing::OutageRelay::port_of(db.url()));
    ASSERT_NE(relay.port(), 0);
    PoolOptions options;
    if (c.connects_anew) options.max_lifetime = 0ms;  // every connection closes on return
    auto pool = DbPool::connect(korvanta::testing::OutageRelay::with_port(db.url(), relay.port()), options);
    ASSERT_TRUE(pool.ok()) << pool.error().text();
    std::optional<PooledConnection> held;
    if (c.holds_connection) {
      auto conn = (*pool)->acquire();
      ASSERT_TRUE(conn.ok()) << conn.error().text();
      held.emplace(std::move(*conn));
    }
    relay.set(korvanta::testing::OutageRelay::Mode::Silent);
    auto waiting = std::async(std::launch::async, [&] {
      return held ? held->fetch(Query("SELECT 1")) : (*pool)->fetch(Query("SELECT 1"));
    });
    ASSERT_EQ(waiting.wait_for(500ms), std::future_status::timeout) << "the caller did not wait";
    (*pool)->close();
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready) << "close() left the caller waiting";
    const auto result = waiting.get();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(), c.error_text);
  }
}

// The first connection, made by connect(), is given up at once when the start
// is cancelled (the program was asked to end while it opened the database).
TEST(DbPool, ACancelledStartEndsTheFirstConnectAtOnce) {
  TestDatabase db;
  ASSERT_TRUE(db.ok());
  for (const bool silent : {true, false}) {
    SCOPED_TRACE(silent ? "a silent server" : "a server that refuses connections");
    auto relay = std::make_unique<korvanta::testing::OutageRelay>(korvanta::testing::OutageRelay::port_of(db.url()));
    ASSERT_NE(relay->port(), 0);
    const std::string url = korvanta::testing::OutageRelay::with_port(db.url(), relay->port());
    relay->set(korvanta::testing::OutageRelay::Mode::Silent);
    if (!silent) relay.reset();  // nothing listens on its port any more
    const util::WakeFd cancel;
    PoolOptions options;
    options.start_cancel_fd = cancel.fd();
    auto connecting = std::async(std::launch::async, [&] {
      return DbPool::connect(url, options);
    });
    ASSERT_EQ(connecting.wait_for(500ms), std::future_status::timeout) << "the connect did not wait";
    cancel.signal();
    ASSERT_EQ(connecting.wait_for(10s), std::future_status::ready) << "the cancel left the connect waiting";
    const auto result = connecting.get();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, DbError::Kind::PoolClosed) << result.error().text();
  }
}

// Every queued caller is told at once, not only the one whose turn it is (the
// others would otherwise sleep out the 30 s acquire time-out).
TEST(DbPool, ClosingThePoolAnswersEveryQueuedCaller) {
  TestDatabase db;
  ASSERT_TRUE(db.ok());
  auto pool = one_connection_pool(db);
  ASSERT_NE(pool, nullptr);
  auto held = pool->acquire();
  ASSERT_TRUE(held.ok());
  std::vector<std::future<std::string>> queued;
  for (int i = 0; i < 3; ++i) {
    queued.push_back(std::async(std::launch::async, [&] {
      auto r = pool->fetch(Query("SELECT 1"));
      return r.ok() ? std::string("served") : r.error().text();
    }));
  }
  std::this_thread::sleep_for(200ms);  // let all three queue
  pool->close();
  for (auto& q : queued) EXPECT_EQ(q.get(), "attempted to acquire a connection on a closed pool");
}

// A dedicated connection is one more beside a full pool, never pooled, and
// waits for its notifications until the pool closes.
TEST(DbPool, ADedicatedConnectionListensBesideAFullPoolUntilItCloses) {
  TestDatabase db;
  ASSERT_TRUE(db.ok());
  PoolOptions options;
  options.max_connections = 1;
  options.acquire_timeout = 2s;
  auto pool = db.pool(options);
  ASSERT_NE(pool, nullptr);
  auto listener = pool->open_dedicated();
  ASSERT_TRUE(listener.ok()) << listener.error().text();
  ASSERT_TRUE(listener->execute(Query("LISTEN pool_test_channel")).ok());
  auto quiet = listener->wait_for_notification(50ms);
  ASSERT_TRUE(quiet.ok()) << quiet.error().text();
  EXPECT_FALSE(*quiet);
  ASSERT_TRUE(pool->execute(Query("NOTIFY pool_test_channel")).ok());  // the pool's one connection is free
  auto came = listener->wait_for_notification(10s);
  ASSERT_TRUE(came.ok()) << came.error().text();
  EXPECT_TRUE(*came);
  EXPECT_EQ(pool->size(), 1u);  // the dedicated one is not counted

  auto waiting = std::async(std::launch::async, [&] { return listener->wait_for_notification(60s); });
  std::this_thread::sleep_for(100ms);
  pool->close();
  auto ended = waiting.get();
  ASSERT_FALSE(ended.ok());
  EXPECT_EQ(ended.error().text(), "error communicating with database: connection pool closed");
}

TEST(DbPool, ManyThreadsShareFiveConnections) {
  TestDatabase db;
  ASSERT_TRUE(db.ok());
  auto pool = db.pool();
  ASSERT_NE(pool, nullptr);
  std::vector<std::future<bool>> results;
  results.reserve(20);
  for (int i = 0; i < 20; ++i) {
    results.push_back(std::async(std::launch::async, [&] { return pool->fetch(Query("SELECT pg_sleep(0.05)")).ok(); }));
  }
  for (auto& r : results) EXPECT_TRUE(r.get());
  EXPECT_LE(pool->size(), 5u);
}

}  // namespace
}  // namespace korvanta::db
