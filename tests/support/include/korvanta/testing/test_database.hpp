#pragma once
// A database of its own for one test, on the server named by
// KORVANTA_TEST_PG_URL (a superuser URL); dropped again when the object dies.
#include <memory>
#include <string>

#include "korvanta/db/pool.hpp"

namespace korvanta::testing {

class TestDatabase {
 public:
  TestDatabase();  // fails the current test (and leaves url() empty) when the server is not set up
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  const std::string& url() const { return url_; }
  const std::string& name() const { return name_; }
  bool ok() const { return !url_.empty(); }
  // A fresh pool on this database (no schema step).
  std::shared_ptr<db::DbPool> pool(db::PoolOptions options = {}) const;
  // Runs one statement as the admin on this database; fails the test on error.
  void exec(const std::string& sql) const;

  // The admin URL with another database name.
  static std::string url_for(const std::string& admin_url, const std::string& database);

 private:
  std::string admin_url_;
  std::string name_;
  std::string url_;
};

}  // namespace korvanta::testing
