#pragma once
// The store objects of deleted image clips that wait to be deleted from the
// store (table stored_object_deletions), and the lock per object key that keeps
// the sweep that deletes them from deleting an object while an image clip
// holding its key is being stored.
#include <string>
#include <string_view>

#include "korvanta/db/pool.hpp"

namespace korvanta::db {

// The advisory lock id of an object key, as SQL around the SQL expression that
// gives the key. Every holder of the lock takes it inside a transaction.
std::string object_key_lock_id(std::string_view key_sql);
// Takes the key's lock in the caller's transaction, waiting while a sweep holds it.
DbResult<void> lock_object_key(PooledConnection& conn, const std::string& key);
// Drops the key from the objects waiting to be deleted (its object is gone).
DbResult<void> forget_object_deletion(DbPool& pool, const std::string& key);

}  // namespace korvanta::db
