#pragma once
// The store objects of deleted image clips that wait to be deleted from the
// store (table stored_object_deletions), and the lock per object key that keeps
// the sweep that deletes them from deleting an object while an image clip
// holding its key is being stored.
#include <functional>
#include <string>
#include <string_view>

#include "korvanta/db/pool.hpp"

namespace korvanta::db {

// The advisory lock id of an object key, as SQL around the SQL expression that
// gives the key. The sweep takes it in its transaction; capture holds it as a
// lock of its session.
std::string object_key_lock_id(std::string_view key_sql);
// Runs body on one connection that holds the key's lock as a lock of its
// session, waiting first while a sweep holds it. No transaction stays open
// across body, which may work outside the database for long (an upload). The
// lock is released however body ends; a connection that cannot release it is
// closed rather than pooled, which releases it too. Answers body's result.
DbResult<void> with_object_key_held(DbPool& pool, const std::string& key,
                                    const std::function<DbResult<void>(PooledConnection&)>& body);

}  // namespace korvanta::db
