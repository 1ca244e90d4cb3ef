// The key's lock held as a lock of one connection's session: a sweep's attempt
// to take it fails meanwhile, no transaction is left open, and it goes however
// the work ends.
#include <gtest/gtest.h>

#include "db_fixture.hpp"
#include "korvanta/db/object_deletions.hpp"
#include "korvanta/db/transaction.hpp"

namespace korvanta::db {
namespace {

class ObjectKeyLock : public SchemaDb {
 protected:
  // Whether a sweep's transaction gets the key's lock now.
  bool sweep_gets(const std::string& key) {
    bool got = false;
    auto done = with_transaction(*other_, [&](PooledConnection& conn) -> DbResult<void> {
      Query q("SELECT pg_try_advisory_xact_lock(" + object_key_lock_id("$1") + ") AS held");
      q.bind(key);
      auto rows = conn.fetch(q);
      if (!rows) return rows.failure();
      got = *(*rows)[0].boolean("held");
      return {};
    });
    EXPECT_TRUE(done.ok()) << done.error().text();
    return got;
  }
  std::int64_t idle_in_transaction() {
    auto rows = other_->fetch(Query(
        "SELECT count(*) AS n FROM pg_stat_activity WHERE datname = current_database() AND state = 'idle in transaction'"));
    EXPECT_TRUE(rows.ok());
    return rows.ok() ? *(*rows)[0].int64("n") : -1;
  }
  void SetUp() override {
    SchemaDb::SetUp();
    other_ = db_.pool();
  }
  std::shared_ptr<DbPool> other_;
};

TEST_F(ObjectKeyLock, IsHeldAcrossTheWorkWithoutATransactionAndReleasedHoweverItEnds) {
  for (const bool work_fails : {false, true}) {
    SCOPED_TRACE(work_fails ? "the work fails" : "the work succeeds");
    const std::string key = "images/org/held.png";
    bool held_during = true;
    std::int64_t open_transactions = -1;
    auto done = with_object_key_held(*pool_, key, [&](PooledConnection&) -> DbResult<void> {
      held_during = !sweep_gets(key);
      open_transactions = idle_in_transaction();
      if (work_fails) return fail(DbError::plain("the upload failed"));
      return {};
    });
    EXPECT_EQ(done.ok(), !work_fails);
    EXPECT_TRUE(held_during);
    EXPECT_EQ(open_transactions, 0);
    EXPECT_TRUE(sweep_gets(key)) << "the key is still held";
  }
}

}  // namespace
}  // namespace korvanta::db
