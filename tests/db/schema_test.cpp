/*
 * Runs database start-up against throwaway databases and checks what it prints, what it creates
 * and what it leaves alone. Most tests bring a database into some state (empty, complete, partly
 * built or holding clashing rows), call the start with its output captured, and then probe the
 * PostgreSQL catalog through the returned pool. The printed lines tell which path was taken,
 * creating the schema or skipping it. The last two tests go through the DATABASE_URL variable
 * instead, which belongs to the whole process, and look at how a bad value is reported.
 */
#include <gtest/gtest.h>

#include "korvanta/db/clip_side_tables.hpp"
#include "korvanta/db/database.hpp"
#include "korvanta/testing/capture_output.hpp"
#include "korvanta/testing/test_database.hpp"

namespace korvanta::db {
namespace {

using korvanta::testing::stdout_lines_of;
using korvanta::testing::TestDatabase;
using Lines = std::vector<std::string>;

// The last line is printed only after the schema work succeeds; the failing-statement test expects
// this list without it.
const Lines kFirstRunLines = {
    "🔗 Connecting to database...",
    "✅ Database connected successfully!",
    "🆕 First run against this database — creating schema...",
    "📝 Creating clipboard table if not exists...",
    "✅ Database tables ready!",
};

const Lines kPresentLines = {
    "🔗 Connecting to database...",
    "✅ Database connected successfully!",
    "✅ Schema already present — skipping table creation",
};

// Puts the probe in parentheses, so it can be a boolean expression or a whole SELECT, which then
// acts as a scalar subquery and must give one column and at most one row. A failed query is
// recorded as a test failure as well as returning false, so a check for absence cannot pass
// unnoticed on a broken probe.
bool exists(DbPool& pool, const std::string& probe_sql) {
  auto rows = pool.fetch(Query("SELECT (" + probe_sql + ") AS present"));
  EXPECT_TRUE(rows.ok()) << rows.error().text();
  if (!rows || rows->empty()) return false;
  auto v = (*rows)[0].boolean("present");
  return v.ok() && *v;
}

bool has_index(DbPool& pool, const std::string& name) {
  // to_regclass gives NULL for an unknown name instead of raising an error, which makes it usable
  // for objects that may be missing.
  return exists(pool, "to_regclass('public." + name + "') IS NOT NULL");
}

DbResult<std::shared_ptr<DbPool>> init_quietly(const std::string& url, Lines* lines = nullptr) {
  // A result needs a starting value before the lambda assigns it; an error is used, so a start
  // that never ran cannot look like a success.
  DbResult<std::shared_ptr<DbPool>> result = fail(DbError::plain("not run"));
  const auto printed = stdout_lines_of([&] { result = init_database_at(url); });
  if (lines != nullptr) *lines = printed;
  return result;
}

TEST(FirstRun, EmptyDatabaseGetsTheWholeSchema) {
  TestDatabase db;
  ASSERT_TRUE(db.ok());
  Lines lines;
  auto pool = init_quietly(db.url(), &lines);
  ASSERT_TRUE(pool.ok()) << pool.error().text();
  EXPECT_EQ(lines, kFirstRunLines);
  for (const char* index : {"idx_clipboard_org_content_hash", "idx_clipboard_created_at", "idx_clipboard_source_app",
                            "idx_users_firebase_uid", "idx_users_email"}) {
    EXPECT_TRUE(has_index(**pool, index)) << index;
  }
  EXPECT_TRUE(exists(**pool, "to_regclass('public.tags') IS NOT NULL"));
  // Aggregating by enumsortorder checks the order of the labels as well as their names; the same
  // labels created in another order would give a different array text.
  EXPECT_TRUE(exists(**pool,
                     "SELECT array_agg(enumlabel ORDER BY enumsortorder)::text = "
                     "'{never,every_24_hours,every_3_days,every_week,every_month}' "
                     "FROM pg_enum WHERE enumtypid = 'purge_cadence'::regtype"));

  // A second start finds everything and runs nothing.
  Lines again;
  auto second = init_quietly(db.url(), &again);
  ASSERT_TRUE(second.ok()) << second.error().text();
  EXPECT_EQ(again, kPresentLines);
}

// The tables beside the clips come with the schema in this build's form, so
// the start's step finds them current and makes nothing.
TEST(FirstRun, TheSideTablesComeInThisBuildsForm) {
  TestDatabase db;
  ASSERT_TRUE(db.ok());
  auto pool = init_quietly(db.url());
  ASSERT_TRUE(pool.ok()) << pool.error().text();
  for (const auto table : {kLongTextPiecesTable, kLongTextQueueTable, kClipChangesTable}) {
    EXPECT_TRUE(exists(**pool, "to_regclass('public." + std::string(table) + "') IS NOT NULL")) << table;
  }
  // The form table must hold exactly one row; an empty table or a second row fails here.
  EXPECT_TRUE(exists(**pool, "SELECT count(*) = 1 FROM " + std::string(kSideTablesFormTable)));
  auto conn = (*pool)->acquire();
  ASSERT_TRUE(conn.ok());
  DbResult<bool> made = false;
  const auto lines = stdout_lines_of([&] { made = ensure_clip_side_tables(*conn); });
  ASSERT_TRUE(made.ok()) << made.error().text();
  // False means the step created nothing, and the empty output below shows that it did so
  // silently.
  EXPECT_FALSE(*made);
  EXPECT_TRUE(lines.empty());
}

// A missing index does not make the schema count as incomplete: the start takes the skipping path
// and the index stays missing. Missing tables do count, as the tests below show.
TEST(FirstRun, CompleteSchemaRunsNoStatementEvenWithAMissingIndex) {
  TestDatabase db;
  ASSERT_TRUE(db.ok());
  ASSERT_TRUE(init_quietly(db.url()).ok());
  db.exec("DROP INDEX idx_clipboard_source_app");
  Lines lines;
  auto pool = init_quietly(db.url(), &lines);
  ASSERT_TRUE(pool.ok()) << pool.error().text();
  EXPECT_EQ(lines, kPresentLines);
  EXPECT_FALSE(has_index(**pool, "idx_clipboard_source_app"));
}

TEST(FirstRun, OneOfTheTwoTablesCountsAsFirstRunAndKeepsItsRows) {
  TestDatabase db;
  ASSERT_TRUE(db.ok());
  // This users table has none of the columns organization_id, purge_cadence, retain_tags and
  // filter_secrets, and there is no clipboard_entries table, so the start must both create a table
  // and extend an existing one.
  db.exec(
      "CREATE TABLE users (id BIGSERIAL PRIMARY KEY, firebase_uid TEXT UNIQUE NOT NULL, email TEXT NOT NULL,"
      " display_name TEXT, photo_url TEXT, created_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),"
      " updated_at TIMESTAMPTZ NOT NULL DEFAULT NOW(), last_login_at TIMESTAMPTZ NOT NULL DEFAULT NOW())");
  db.exec("INSERT INTO users (firebase_uid, email) VALUES ('old-uid', 'old@example.org')");
  Lines lines;
  auto pool = init_quietly(db.url(), &lines);
  ASSERT_TRUE(pool.ok()) << pool.error().text();
  EXPECT_EQ(lines, kFirstRunLines);
  EXPECT_TRUE(exists(**pool, "to_regclass('public.clipboard_entries') IS NOT NULL"));
  // The older row got the columns the program reads, with values.
  EXPECT_TRUE(exists(**pool,
                     "SELECT retain_tags = false AND filter_secrets = false AND organization_id IS NULL"
                     " AND purge_cadence = 'every_24_hours' FROM users WHERE firebase_uid = 'old-uid'"));
}

TEST(FirstRun, OlderDatabaseWithBothTablesIsCompletedAtNextStart) {
  TestDatabase db;
  ASSERT_TRUE(db.ok());
  ASSERT_TRUE(init_quietly(db.url()).ok());
  db.exec("DROP TABLE tags");
  // The column goes before its type, because PostgreSQL refuses to drop a type that a column still
  // uses.
  db.exec("ALTER TABLE users DROP COLUMN purge_cadence");
  db.exec("DROP TYPE purge_cadence");
  Lines lines;
  auto pool = init_quietly(db.url(), &lines);
  ASSERT_TRUE(pool.ok()) << pool.error().text();
  EXPECT_EQ(lines, kFirstRunLines);
  EXPECT_TRUE(exists(**pool, "to_regclass('public.tags') IS NOT NULL AND to_regtype('purge_cadence') IS NOT NULL"));
}

TEST(FirstRun, DatabaseWithoutTheObjectDeletionQueueGetsItAndKeepsItsRows) {
  TestDatabase db;
  ASSERT_TRUE(db.ok());
  ASSERT_TRUE(init_quietly(db.url()).ok());
  db.exec("DROP TABLE stored_object_deletions");
  // The row is added between the two starts, so the count of one at the end shows that the second
  // start kept the existing clips while adding the missing table.
  db.exec(
      "INSERT INTO clipboard_entries (content, content_type, content_hash, source_app, source_window, timestamp,"
      " organization_id) VALUES ('images/o/h.png', 'image', 'h', 'A', 'W', now(), 'o')");
  Lines lines;
  auto pool = init_quietly(db.url(), &lines);
  ASSERT_TRUE(pool.ok()) << pool.error().text();
  EXPECT_EQ(lines, kFirstRunLines);
  EXPECT_TRUE(exists(**pool, "to_regclass('public.stored_object_deletions') IS NOT NULL"));
  EXPECT_TRUE(exists(**pool, "SELECT count(*) = 1 FROM clipboard_entries"));
}

// The schema is created as a whole or not at all. The unique index fails on the clashing rows, and
// the users table, the tags table, the enum type and the other index must all be absent
// afterwards.
TEST(FirstRun, FailingStatementLeavesNothingBehind) {
  TestDatabase db;
  ASSERT_TRUE(db.ok());
  // Two rows with one organization and hash: the unique index cannot be built.
  db.exec(
      "CREATE TABLE clipboard_entries (id BIGSERIAL PRIMARY KEY, content TEXT NOT NULL,"
      " content_hash VARCHAR(64) NOT NULL, organization_id VARCHAR(255), created_at TIMESTAMPTZ,"
      " source_app VARCHAR(255))");
  db.exec("INSERT INTO clipboard_entries (content, content_hash, organization_id) VALUES ('a','h','o'),('b','h','o')");
  Lines lines;
  auto pool = init_quietly(db.url(), &lines);
  ASSERT_FALSE(pool.ok());
  EXPECT_EQ(pool.error().kind, DbError::Kind::Database);
  // SQLSTATE 23505 is PostgreSQL's unique_violation, here raised while building the index over the
  // pair ('o', 'h') that both rows share.
  EXPECT_EQ(pool.error().sqlstate, "23505");
  EXPECT_TRUE(pool.error().text().starts_with("error returned from database: could not create unique index"))
      << pool.error().text();
  EXPECT_EQ(lines, (Lines(kFirstRunLines.begin(), kFirstRunLines.end() - 1)));

  // The failed start returned no pool, so the probes need a separate one from the test database.
  auto check = db.pool();
  ASSERT_NE(check, nullptr);
  EXPECT_FALSE(exists(*check, "to_regclass('public.users') IS NOT NULL"));
  EXPECT_FALSE(exists(*check, "to_regclass('public.tags') IS NOT NULL"));
  EXPECT_FALSE(exists(*check, "to_regtype('purge_cadence') IS NOT NULL"));
  EXPECT_FALSE(has_index(*check, "idx_clipboard_created_at"));

  // Once the data is mended, the next start completes the schema.
  db.exec("DELETE FROM clipboard_entries WHERE content = 'b'");
  // With row 'b' gone, the pair ('o', 'h') occurs once and the index can be built.
  auto retry = init_quietly(db.url());
  ASSERT_TRUE(retry.ok()) << retry.error().text();
  EXPECT_TRUE(has_index(**retry, "idx_clipboard_org_content_hash"));
}

TEST(InitDatabase, MissingOrBlankUrlIsReportedBeforeAnyConnection) {
  // The null pointer stands for an unset variable. It needs the cast because the elements of a
  // braced list in a range-for must all deduce to one type, here const char*.
  for (const char* value : {static_cast<const char*>(nullptr), "", "   \t"}) {
    if (value == nullptr) {
      ::unsetenv("DATABASE_URL");
    } else {
      ::setenv("DATABASE_URL", value, 1);
    }
    Lines lines;
    DbResult<std::shared_ptr<DbPool>> r = fail(DbError::plain(""));
    lines = stdout_lines_of([&] { r = init_database(); });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "DATABASE_URL not set (no .env and no baked credential)");
    // Not even the connecting line is printed, so the value is checked before the start announces
    // anything.
    EXPECT_TRUE(lines.empty());
  }
}

TEST(InitDatabase, UrlWithSurroundingBlanksIsPassedOnUnchanged) {
  TestDatabase db;
  ASSERT_TRUE(db.ok());
  // libpq rejects the blanks, which shows the value was not trimmed.
  ::setenv("DATABASE_URL", ("  " + db.url() + "  ").c_str(), 1);
  Lines lines;
  DbResult<std::shared_ptr<DbPool>> r = fail(DbError::plain(""));
  lines = stdout_lines_of([&] { r = init_database(); });
  ::unsetenv("DATABASE_URL");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, DbError::Kind::Configuration) << r.error().text();
  // The connecting line shows that the value got past the check for blanks. The failure comes
  // after it, as a configuration error and not as one reported by the server.
  EXPECT_EQ(lines, Lines{"🔗 Connecting to database..."});
}

}  // namespace
}  // namespace korvanta::db
