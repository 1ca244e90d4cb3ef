/*
 * Covers creating, finding and showing users against a live users table. Most tests create a user
 * through create_user and then check the returned row or look it up again by uid; plain SQL
 * through db_ sets up states that create_user does not produce. Creation also prints progress to
 * standard output, so two tests capture those lines and compare them with the result.
 */
#include <gtest/gtest.h>

#include "db_fixture.hpp"
#include "korvanta/db/users_repository.hpp"

namespace korvanta::db {
namespace {

using korvanta::testing::stdout_lines_of;

class UserRepository : public SchemaDb {};

TEST_F(UserRepository, CreateStoresNullsCadenceAndTheClientsClock) {
  // Starts as a failure so the lambda has something to assign to; if it were never assigned, the
  // ok() check would catch it.
  DbResult<User> created = fail(DbError::plain(""));
  // The two readings bracket the insert. The row's time must fall between them, ends included, in
  // microseconds.
  const auto before = UtcDateTime::now();
  const auto lines = stdout_lines_of([&] { created = create_user(*pool_, NewUser{"uid-1", "a@b.c", {}, {}}); });
  const auto after = UtcDateTime::now();
  ASSERT_TRUE(created.ok()) << created.error().text();
  EXPECT_EQ(created->display_name, std::nullopt);
  EXPECT_EQ(created->organization_id, std::nullopt);
  EXPECT_EQ(created->purge_cadence, PurgeCadence::Every24Hours);
  EXPECT_FALSE(created->retain_tags);
  EXPECT_FALSE(created->filter_secrets);
  EXPECT_GE(created->created_at.unix_micros(), before.unix_micros());
  EXPECT_LE(created->created_at.unix_micros(), after.unix_micros());
  // The second line carries the row's id, so it can only be printed once the insert has answered.
  EXPECT_EQ(lines, (std::vector<std::string>{"🗄️ Attempting to insert user into database...",
                                             "✅ User inserted successfully - ID: " + std::to_string(created->id) +
                                                 ", Purge Cadence: Every 24 hours"}));
}

TEST_F(UserRepository, NewRowGetsEvery24HoursWhateverTheTableDefault) {
  // With the default moved to 'never', Every24Hours can only come from a value the insert sends
  // itself; an insert leaning on the default would read back the wrong cadence.
  db_.exec("ALTER TABLE users ALTER COLUMN purge_cadence SET DEFAULT 'never'");
  auto created = create_user(*pool_, NewUser{"uid-2", "x@y.z", "Name", "org-9"});
  ASSERT_TRUE(created.ok()) << created.error().text();
  EXPECT_EQ(created->purge_cadence, PurgeCadence::Every24Hours);
  EXPECT_EQ(created->display_name, "Name");
  EXPECT_EQ(created->organization_id, "org-9");
}

TEST_F(UserRepository, DuplicateUidIsAUniqueViolationOtherServerErrorsAreNot) {
  // The first insert must succeed, or the second would have nothing to collide with.
  ASSERT_TRUE(create_user(*pool_, NewUser{"dup", "a@b.c", {}, {}}).ok());
  DbResult<User> second = fail(DbError::plain(""));
  // The email differs, so the uid is the value the two rows share.
  const auto lines = stdout_lines_of([&] { second = create_user(*pool_, NewUser{"dup", "other@b.c", {}, {}}); });
  ASSERT_FALSE(second.ok());
  EXPECT_TRUE(is_unique_violation(second.error()));
  // Guards lines[1]; the failure line follows the attempt line and repeats the error's own text.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "❌ Database insertion failed: " + second.error().text());

  // A server error with a different SQLSTATE: 42P01 is PostgreSQL's code for an undefined table.
  auto undefined = pool_->fetch(Query("SELECT * FROM no_such_table"));
  ASSERT_FALSE(undefined.ok());
  EXPECT_EQ(undefined.error().sqlstate, "42P01");
  EXPECT_FALSE(is_unique_violation(undefined.error()));
  // This error is built locally, without any answer from the server.
  EXPECT_FALSE(is_unique_violation(DbError::pool_timed_out()));
}

TEST_F(UserRepository, FindIsExactAndCaseSensitive) {
  ASSERT_TRUE(create_user(*pool_, NewUser{"CaseUid", "a@b.c", {}, "org"}).ok());
  auto found = find_user_by_firebase_uid(*pool_, "CaseUid");
  ASSERT_TRUE(found.ok() && found->has_value());
  EXPECT_EQ((*found)->organization_id, "org");
  // Different case, a trailing blank and an unknown uid are all plain misses, not errors.
  for (const char* other : {"caseuid", "CaseUid ", "nobody"}) {
    auto none = find_user_by_firebase_uid(*pool_, other);
    ASSERT_TRUE(none.ok()) << other;
    EXPECT_EQ(*none, std::nullopt) << other;
  }
}

TEST_F(UserRepository, StoredWeeklyCadenceDecodesAndShowsItsDisplayString) {
  ASSERT_TRUE(create_user(*pool_, NewUser{"weekly", "w@b.c", {}, {}}).ok());
  // Set by SQL because a new user gets the 24-hour cadence.
  db_.exec("UPDATE users SET purge_cadence = 'every_week' WHERE firebase_uid = 'weekly'");
  auto u = find_user_by_firebase_uid(*pool_, "weekly");
  ASSERT_TRUE(u.ok() && u->has_value());
  // Compared as a number to pin the enumerator's value: reordering PurgeCadence would fail here
  // even if the names still matched.
  EXPECT_EQ(static_cast<int>((*u)->purge_cadence), 3);
  EXPECT_EQ(user_to_profile(**u).purge_cadence, "Every week");
}

}  // namespace
}  // namespace korvanta::db
