/*
 * Runs a caller's body on one pooled connection while a PostgreSQL session advisory lock made from
 * a string key is held, so that bodies for the same key run one after another.
 */
#include "korvanta/db/object_deletions.hpp"

namespace korvanta::db {
namespace {

// Closes the connection when it is let go while the key may still be held.
class HeldKey {
 public:
  HeldKey(PooledConnection& conn, const std::string& key) : conn_(conn), key_(key) {}
  HeldKey(const HeldKey&) = delete;
  HeldKey& operator=(const HeldKey&) = delete;
  ~HeldKey() {
    if (held_) conn_.discard();
  }
  DbResult<void> take() {
    held_ = true;  // a lock statement that failed may still have been granted
    Query q("SELECT pg_advisory_lock(" + object_key_lock_id("$1") + ")");
    q.bind(key_);
    auto locked = conn_.fetch(q);
    if (!locked) return locked.failure();
    return {};
  }
  // Only a true answer clears held_. A failed query, no row or false leaves it set, and the
  // destructor then discards the connection rather than pooling a session that may still own the
  // lock.
  void release() {
    Query q("SELECT pg_advisory_unlock(" + object_key_lock_id("$1") + ") AS released");
    q.bind(key_);
    auto released = conn_.fetch(q);
    if (!released || released->empty()) return;
    auto was_held = (*released)[0].boolean("released");
    if (was_held && *was_held) held_ = false;
  }

 private:
  PooledConnection& conn_;
  const std::string& key_;
  bool held_ = false;
};

}  // namespace

// "$1" becomes "hashtextextended($1, 0)". Keys with equal hashes share a lock and merely wait for
// each other.
std::string object_key_lock_id(std::string_view key_sql) {
  return "hashtextextended(" + std::string(key_sql) + ", 0)";
}

DbResult<void> with_object_key_held(DbPool& pool, const std::string& key,
                                    const std::function<DbResult<void>(PooledConnection&)>& body) {
  auto conn = pool.acquire();
  if (!conn) return conn.failure();
  // Declared after conn, so destroyed before it: if body throws, the discard comes before the
  // connection is given back.
  HeldKey held(*conn, key);
  if (auto taken = held.take(); !taken) return taken;
  auto result = body(*conn);
  held.release();
  return result;
}

}  // namespace korvanta::db
