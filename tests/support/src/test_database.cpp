/*
 * Gives a test its own PostgreSQL database, created in the constructor and dropped in the
 * destructor through an administrative connection. url_ is set only after CREATE DATABASE
 * succeeds, and the destructor takes it as the sign that there is something to drop. Failures are
 * recorded with gtest instead of thrown, and pool returns null when it cannot connect.
 */
#include "korvanta/testing/test_database.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace korvanta::testing {
namespace {

// The process id separates test programs running at once, the counter separates databases within
// one: process 4242 gets korvanta_test_4242_0, then korvanta_test_4242_1.
std::string next_name() {
  static std::atomic<int> counter{0};
  return "korvanta_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
}

}  // namespace

std::string TestDatabase::url_for(const std::string& admin_url, const std::string& database) {
  const auto scheme_end = admin_url.find("://");
  // The search starts after the scheme so that its slashes are not taken for the path. With
  // database t, h:5432/postgres?a=1 behind the scheme becomes h:5432/t?a=1.
  const auto path = admin_url.find('/', scheme_end == std::string::npos ? 0 : scheme_end + 3);
  if (path == std::string::npos) return admin_url + "/" + database;
  const auto query = admin_url.find('?', path);
  return admin_url.substr(0, path + 1) + database +
         (query == std::string::npos ? std::string() : admin_url.substr(query));
}

TestDatabase::TestDatabase() {
  const char* admin = std::getenv("KORVANTA_TEST_PG_URL");
  if (admin == nullptr || *admin == '\0') {
    ADD_FAILURE() << "KORVANTA_TEST_PG_URL is not set: run the tests through scripts/test.sh "
                     "(or scripts/with-services.sh ctest ...)";
    return;
  }
  admin_url_ = admin;
  name_ = next_name();
  auto pool = db::DbPool::connect(admin_url_);
  if (!pool) {
    ADD_FAILURE() << "cannot reach the test server: " << pool.error().text();
    return;
  }
  // The name is ours (letters, digits, underscores), so quoting it is enough.
  auto r = (*pool)->execute(db::Query("CREATE DATABASE \"" + name_ + "\""));
  if (!r) {
    ADD_FAILURE() << "CREATE DATABASE failed: " << r.error().text();
    return;
  }
  url_ = url_for(admin_url_, name_);
}

TestDatabase::~TestDatabase() {
  if (url_.empty()) return;
  // PostgreSQL refuses to drop the database a session is connected to, hence the admin URL; FORCE
  // ends sessions still open on it.
  auto pool = db::DbPool::connect(admin_url_);
  if (pool) (void)(*pool)->execute(db::Query("DROP DATABASE IF EXISTS \"" + name_ + "\" WITH (FORCE)"));
}

std::shared_ptr<db::DbPool> TestDatabase::pool(db::PoolOptions options) const {
  auto p = db::DbPool::connect(url_, options);
  if (!p) {
    ADD_FAILURE() << "cannot open a pool on " << name_ << ": " << p.error().text();
    return nullptr;
  }
  return *p;
}

void TestDatabase::exec(const std::string& sql) const {
  auto p = pool();
  if (!p) return;
  auto r = p->execute(db::Query(sql));
  if (!r) ADD_FAILURE() << sql << "\n  failed: " << r.error().text();
}

}  // namespace korvanta::testing
