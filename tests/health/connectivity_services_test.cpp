// The connectivity checks against the S3 test store and the test PostgreSQL
// server (both started by scripts/with-services.sh).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "korvanta/health/connectivity.hpp"
#include "korvanta/testing/test_database.hpp"
#include "korvanta/util/env.hpp"

namespace korvanta::health {
namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  // A null value unsets the variable. The old value is copied into a string because the pointer
  // from getenv may not outlast the setenv. The change is seen by the whole process until the
  // destructor runs.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // A variable that was not set before is unset again, which is not the same as setting it to an
  // empty string.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Kept as a pointer, so the name must outlive this object; the tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

// The real store, with the calls it was asked for counted.
struct CountingStore {
  // Noted before the real call is made, so an attempt that fails is counted too.
  std::vector<std::string> calls;
  HealthCheckPorts ports() {
    HealthCheckPorts p;
    // Default ports carry the real calls. They are copied into the lambdas because this local is
    // gone once ports() returns, while the lambdas also point at this object, which must outlive
    // them.
    const HealthCheckPorts real;
    p.upload = [this, up = real.upload](std::string_view key, r2::Bytes body, std::string_view type) {
      calls.push_back("PUT");
      return up(key, std::move(body), type);
    };
    p.download = [this, down = real.download](std::string_view key) {
      calls.push_back("GET");
      return down(key);
    };
    return p;
  }
};

class R2HealthCheckStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp skips the test body, so a missing server gives this one hint and
    // not a row of puzzling errors.
    ASSERT_TRUE(env::get_non_blank("R2_ACCOUNT_ENDPOINT").has_value())
        << "run the tests through scripts/with-services.sh, which starts the S3 test server";
  }
};

TEST_F(R2HealthCheckStore, TwoRunsBothSucceedAndTheObjectHoldsTheSecond) {
  CountingStore store;
  auto first = r2_health_check(store.ports());
  ASSERT_TRUE(first.ok()) << first.error();
  auto ports = store.ports();
  // A fixed time makes the second body known in advance and different from the first, which used
  // the real clock. Half a second is written as .500.
  const auto fixed = UtcDateTime::from_civil(2030, 7, 8, 9, 10, 11, 500'000'000);
  ports.now = [fixed] { return fixed; };
  auto second = r2_health_check(ports);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(*second, "\"R2 connectivity OK (write + read verified)\"");
  // Read straight from the store, past the check's own ports. Both runs write the same key, so the
  // second body must have replaced the first.
  auto kept = r2::download_object(HEALTH_CHECK_KEY);
  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_EQ(std::string(kept->begin(), kept->end()), "korvanta-r2-ok 2030-07-08T09:10:11.500+00:00");
}

TEST_F(R2HealthCheckStore, RefusedCredentialsFailTheWriteAndNothingIsRead) {
  // Must stay in scope through the check, because its destructor puts the right secret back.
  const ScopedEnv wrong("R2_SECRET_ACCESS_KEY", "not-the-secret");
  CountingStore store;
  auto r = r2_health_check(store.ports());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("R2 PUT failed: 403")) << r.error();
  // With the write refused, a read could only return an object left by an earlier run, so none is
  // made.
  EXPECT_EQ(store.calls, std::vector<std::string>{"PUT"});
}

TEST_F(R2HealthCheckStore, MissingSettingsAnswerTheSettingsError) {
  const ScopedEnv gone("R2_ACCESS_KEY_ID", nullptr);
  CountingStore store;
  auto r = r2_health_check(store.ports());
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("R2_ACCESS_KEY_ID"), std::string::npos) << r.error();
  // The PUT is still counted: the missing setting is reported from inside the upload call, not by
  // a test made before it.
  EXPECT_EQ(store.calls, std::vector<std::string>{"PUT"});
}

TEST(TestDbConnectionServer, WorksWithNobodySignedIn) {
  testing::TestDatabase db;
  ASSERT_TRUE(db.ok());
  auto r = test_db_connection(db.pool());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "\"\u2705 Database connection working!\"");
}

TEST(TestDbConnectionServer, UnreachableDatabaseFailsOnceThePoolGivesUp) {
  testing::TestDatabase db;
  ASSERT_TRUE(db.ok());
  db::PoolOptions options;
  // With one connection at most, the check after the cut has no spare to fall back on, and the
  // short timeout limits how long it waits for one.
  options.max_connections = 1;
  options.acquire_timeout = std::chrono::seconds(2);
  auto pool = db.pool(options);
  // Proves that the pool works before the database is closed to it.
  ASSERT_TRUE(test_db_connection(pool).ok());
  // No new connection is let in, and the pooled one is cut (as the admin, on the admin database).
  const char* admin_url = std::getenv("KORVANTA_TEST_PG_URL");
  ASSERT_NE(admin_url, nullptr);
  auto admin = db::DbPool::connect(admin_url);
  ASSERT_TRUE(admin.ok()) << admin.error().text();
  // Uses EXPECT, so a failed statement is reported while the ones after it, above all the one that
  // reopens the database, still run.
  const auto run = [&](const std::string& sql) {
    auto done = (*admin)->execute(db::Query(sql));
    EXPECT_TRUE(done.ok()) << sql << ": " << done.error().text();
  };
  // New connections are barred first; cutting the old one first would leave a moment in which the
  // pool could reconnect.
  run("ALTER DATABASE \"" + db.name() + "\" WITH ALLOW_CONNECTIONS false");
  // Matches sessions on the test database only, so the admin connection, which is on another
  // database, does not end itself.
  run("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + db.name() + "'");
  auto r = test_db_connection(pool);
  // Reopened before any assertion on r, since a fatal one would return and leave the database
  // closed.
  run("ALTER DATABASE \"" + db.name() + "\" WITH ALLOW_CONNECTIONS true");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("Database connection failed: ")) << r.error();
}

}  // namespace
}  // namespace korvanta::health
