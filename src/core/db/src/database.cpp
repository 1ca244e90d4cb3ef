/*
 * Opens the connection pool and makes sure the schema is there before the pool is handed out.
 * init_database() takes the URL from the environment and passes it to init_database_at(), which
 * connects, asks probe_schema() whether the schema is present, and calls create_schema() if not.
 * Creation runs the statement list in order inside one transaction, under an advisory lock. The
 * statements tolerate what already exists, so a partly built schema is completed rather than
 * rejected. Their order matters: tables come before their indexes and the purge_cadence type
 * before the column that uses it.
 */
#include "korvanta/db/database.hpp"

#include <array>
#include <iterator>
#include <string_view>

#include "korvanta/db/clip_side_tables.hpp"
#include "korvanta/db/search_index.hpp"
#include "korvanta/db/transaction.hpp"
#include "korvanta/util/console.hpp"
#include "korvanta/util/env.hpp"
#include "korvanta/util/text.hpp"

namespace korvanta::db {
namespace {

// Statements written over several lines look like missing commas to the
// checker; the count below catches a comma that really is missing.
// NOLINTBEGIN(bugprone-suspicious-missing-comma)
constexpr std::string_view kSchemaStatements[] = {
    // 1-6: clips
    "CREATE TABLE IF NOT EXISTS clipboard_entries ("
    " id BIGSERIAL PRIMARY KEY,"
    " content TEXT NOT NULL,"
    " content_type VARCHAR(50) NOT NULL DEFAULT 'text',"
    " content_hash VARCHAR(64) NOT NULL,"
    " source_app VARCHAR(255) NOT NULL,"
    " source_window VARCHAR(255) NOT NULL,"
    " timestamp TIMESTAMPTZ NOT NULL,"
    " created_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),"
    " tags TEXT,"
    " is_pinned BOOLEAN NOT NULL DEFAULT FALSE,"
    " organization_id VARCHAR(255))",
    "ALTER TABLE clipboard_entries DROP CONSTRAINT IF EXISTS clipboard_entries_content_hash_key",
    "DROP INDEX IF EXISTS idx_clipboard_content_hash",
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_clipboard_org_content_hash ON clipboard_entries (organization_id, "
    "content_hash)",
    "CREATE INDEX IF NOT EXISTS idx_clipboard_created_at ON clipboard_entries(created_at DESC)",
    "CREATE INDEX IF NOT EXISTS idx_clipboard_source_app ON clipboard_entries(source_app)",
    // 7-11: users
    "CREATE TABLE IF NOT EXISTS users ("
    " id BIGSERIAL PRIMARY KEY,"
    " firebase_uid TEXT UNIQUE NOT NULL,"
    " email TEXT NOT NULL,"
    " display_name TEXT,"
    " photo_url TEXT,"
    " created_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),"
    " updated_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),"
    " last_login_at TIMESTAMPTZ NOT NULL DEFAULT NOW())",
    "CREATE INDEX IF NOT EXISTS idx_users_firebase_uid ON users(firebase_uid)",
    "CREATE INDEX IF NOT EXISTS idx_users_email ON users(email)",
    "ALTER TABLE users ADD COLUMN IF NOT EXISTS retain_tags BOOLEAN NOT NULL DEFAULT false",
    "ALTER TABLE users ADD COLUMN IF NOT EXISTS filter_secrets BOOLEAN NOT NULL DEFAULT false",
    // The rest of what the statements of the program rely on: the cadence type,
    // the user's organization and cadence, and the tags table.
    "DO $$ BEGIN"
    " CREATE TYPE purge_cadence AS ENUM ('never', 'every_24_hours', 'every_3_days', 'every_week', 'every_month');"
    " EXCEPTION WHEN duplicate_object THEN NULL; END $$",
    "ALTER TABLE users ADD COLUMN IF NOT EXISTS organization_id TEXT",
    "ALTER TABLE users ADD COLUMN IF NOT EXISTS purge_cadence purge_cadence NOT NULL DEFAULT 'every_24_hours'",
    "CREATE TABLE IF NOT EXISTS tags ("
    " id BIGSERIAL PRIMARY KEY,"
    " organization_id TEXT NOT NULL,"
    " name TEXT NOT NULL,"
    " color TEXT NOT NULL,"
    " created_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),"
    " updated_at TIMESTAMPTZ NOT NULL DEFAULT NOW())",
    "CREATE INDEX IF NOT EXISTS idx_tags_organization_id ON tags(organization_id)",
    // Store objects of deleted image clips not yet deleted from the store.
    "CREATE TABLE IF NOT EXISTS stored_object_deletions ("
    " object_key TEXT PRIMARY KEY,"
    " organization_id TEXT NOT NULL,"
    " queued_at TIMESTAMPTZ NOT NULL DEFAULT NOW())",
};
// NOLINTEND(bugprone-suspicious-missing-comma)
static_assert(std::size(kSchemaStatements) == 17, "a statement was added or lost: check the commas");

// Answers one row with one boolean. to_regclass and to_regtype give null for a missing name rather
// than an error, so this also works on an empty database. The two columns are asked for separately
// because a users table can exist without them: then the answer is false and the ALTER statements
// add them. A statement added to the list above reaches a database that already passes this probe
// only if the probe also asks for what the statement creates.
constexpr std::string_view kProbe =
    "SELECT to_regclass('public.clipboard_entries') IS NOT NULL"
    " AND to_regclass('public.users') IS NOT NULL"
    " AND to_regclass('public.tags') IS NOT NULL"
    " AND to_regclass('public.stored_object_deletions') IS NOT NULL"
    " AND to_regtype('public.purge_cadence') IS NOT NULL"
    " AND EXISTS (SELECT 1 FROM information_schema.columns WHERE table_schema = 'public'"
    "             AND table_name = 'users' AND column_name = 'organization_id')"
    " AND EXISTS (SELECT 1 FROM information_schema.columns WHERE table_schema = 'public'"
    "             AND table_name = 'users' AND column_name = 'purge_cadence') AS present";

// Two processes creating the schema at once would race on the catalog.
constexpr std::string_view kSchemaLock = "SELECT pg_advisory_xact_lock(7243908135501)";

}  // namespace

// A missing schema is a successful answer of false; a failure means that the question itself could
// not be answered.
DbResult<bool> probe_schema(DbPool& pool) {
  auto rows = pool.fetch(Query(std::string(kProbe)));
  if (!rows) return rows.failure();
  // Guards the access to row 0 below.
  if (rows->empty()) return fail(DbError::row_not_found());
  return (*rows)[0].boolean("present");
}

DbResult<void> create_schema(DbPool& pool) {
  console::out("📝 Creating clipboard table if not exists...");
  auto created = with_transaction(pool, [](PooledConnection& conn) -> DbResult<void> {
    // Has to come first. A second process waits here until the first one's transaction ends, when
    // the server releases the lock by itself, and then finds the objects in place, so its
    // statements change nothing.
    if (auto r = conn.execute(Query(std::string(kSchemaLock))); !r) return r.failure();
    for (const auto statement : kSchemaStatements) {
      // The first failure ends the list, since later statements build on earlier ones, and goes
      // back through with_transaction to the caller.
      if (auto r = conn.execute(Query(std::string(statement))); !r) return r.failure();
    }
    // These two get the same connection, so they work under the lock and see the tables made
    // above, which other sessions cannot see before the commit.
    create_search_index_in_schema(conn);
    create_clip_side_tables_in_schema(conn);
    return {};
  });
  // The ready message below is printed after the transaction has been reported as successful, not
  // merely after the last statement.
  if (!created) return created;
  console::out("✅ Database tables ready!");
  return {};
}

DbResult<std::shared_ptr<DbPool>> init_database_at(const std::string& url, PoolOptions options) {
  console::out("🔗 Connecting to database...");
  auto pool = DbPool::connect(url, options);
  if (!pool) return pool.failure();
  // The probe is also the first query on the new pool, so success is announced after the database
  // has really answered one.
  auto present = probe_schema(**pool);
  if (!present) return present.failure();
  console::out("✅ Database connected successfully!");
  // The usual start ends here, without taking the lock or running a schema statement.
  if (*present) {
    console::out("✅ Schema already present — skipping table creation");
    return pool;
  }
  console::out("🆕 First run against this database — creating schema...");
  // On failure the caller gets the error and no pool, so nothing goes on to work against a
  // half-known schema.
  if (auto r = create_schema(**pool); !r) return std::move(r).failure();
  return pool;
}

DbResult<std::shared_ptr<DbPool>> init_database(PoolOptions options) {
  // Comes before the lookup, so that a DATABASE_URL it provides is seen by env::get.
  env::load_dotenv_at_startup();
  const auto url = env::get("DATABASE_URL");
  // A value of blanks alone, such as "  ", counts as not set. The trimmed copy serves this test
  // only; the URL is passed on as it was read.
  if (!url || text::trim(*url).empty()) {
    return fail(DbError::plain("DATABASE_URL not set (no .env and no baked credential)"));
  }
  return init_database_at(*url, options);
}

}  // namespace korvanta::db
