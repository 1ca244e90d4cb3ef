#include "korvanta/db/search_index.hpp"

#include <string>

#include "korvanta/util/console.hpp"

namespace korvanta::db {
namespace {

constexpr std::string_view kExtension = "CREATE EXTENSION IF NOT EXISTS pg_trgm";
// Held for the whole background build so two processes never build it twice.
constexpr std::int64_t kBuildLock = 7243908135502;

std::string create_index_sql(bool concurrently) {
  return std::string("CREATE INDEX ") + (concurrently ? "CONCURRENTLY " : "") + "IF NOT EXISTS " +
         std::string(kSearchIndexName) + " ON clipboard_entries USING gin (content gin_trgm_ops)";
}

void warn(const DbError& error) {
  console::err("⚠️ Clip search index not created, search runs without it: " + error.text());
}

}  // namespace

void create_search_index_in_schema(PooledConnection& conn) {
  if (auto r = conn.execute(Query("SAVEPOINT search_index")); !r) return warn(r.error());
  auto made = conn.execute(Query(std::string(kExtension)));
  if (made) made = conn.execute(Query(create_index_sql(false)));
  if (made) {
    (void)conn.execute(Query("RELEASE SAVEPOINT search_index"));
    return;
  }
  (void)conn.execute(Query("ROLLBACK TO SAVEPOINT search_index"));
  warn(made.error());
}

SearchIndexState ensure_search_index(DbPool& pool) {
  auto conn = pool.acquire();
  if (!conn) {
    warn(conn.error());
    return SearchIndexState::refused;
  }
  Query lock("SELECT pg_try_advisory_lock($1) AS locked");
  lock.bind(kBuildLock);
  auto locked = conn->fetch(lock);
  if (!locked || locked->empty()) {
    if (!locked) warn(locked.error());
    return SearchIndexState::refused;
  }
  if (auto got = (*locked)[0].boolean("locked"); !got || !*got) return SearchIndexState::busy;

  const auto state = [&]() -> SearchIndexState {
    Query valid("SELECT indisvalid AS valid FROM pg_index WHERE indexrelid = to_regclass($1)");
    valid.bind("public." + std::string(kSearchIndexName));
    auto rows = conn->fetch(valid);
    if (!rows) {
      warn(rows.error());
      return SearchIndexState::refused;
    }
    if (!rows->empty()) {
      if (auto v = (*rows)[0].boolean("valid"); v && *v) return SearchIndexState::present;
      // An interrupted concurrent build leaves an invalid index behind that IF NOT EXISTS would keep.
      if (auto r = conn->execute(Query("DROP INDEX CONCURRENTLY IF EXISTS public." + std::string(kSearchIndexName)));
          !r) {
        warn(r.error());
        return SearchIndexState::refused;
      }
    }
    console::out("🔎 Building the clip search index...");
    auto made = conn->execute(Query(std::string(kExtension)));
    if (made) made = conn->execute(Query(create_index_sql(true)));
    if (!made) {
      warn(made.error());
      return SearchIndexState::refused;
    }
    console::out("✅ Clip search index ready");
    return SearchIndexState::built;
  }();
  Query unlock("SELECT pg_advisory_unlock($1)");
  unlock.bind(kBuildLock);
  (void)conn->execute(unlock);
  return state;
}

}  // namespace korvanta::db
