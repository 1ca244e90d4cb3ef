#include "korvanta/db/object_deletions.hpp"

namespace korvanta::db {

std::string object_key_lock_id(std::string_view key_sql) {
  return "hashtextextended(" + std::string(key_sql) + ", 0)";
}

DbResult<void> lock_object_key(PooledConnection& conn, const std::string& key) {
  Query q("SELECT pg_advisory_xact_lock(" + object_key_lock_id("$1") + ")");
  q.bind(key);
  auto locked = conn.fetch(q);
  if (!locked) return locked.failure();
  return {};
}

DbResult<void> forget_object_deletion(DbPool& pool, const std::string& key) {
  Query q("DELETE FROM stored_object_deletions WHERE object_key = $1");
  q.bind(key);
  auto gone = pool.execute(q);
  if (!gone) return gone.failure();
  return {};
}

}  // namespace korvanta::db
