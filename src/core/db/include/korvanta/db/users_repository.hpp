#pragma once
// Reads and creates rows of the users table.
#include <optional>
#include <string>

#include "korvanta/db/pool.hpp"
#include "korvanta/db/schemas/users.hpp"

namespace korvanta::db {

// Inserts with the client's clock as created_at and cadence every_24_hours.
DbResult<User> create_user(DbPool& pool, const NewUser& user);
// The same on a connection already taken (inside the caller's transaction).
DbResult<User> create_user(PooledConnection& conn, const NewUser& user);
DbResult<std::optional<User>> find_user_by_firebase_uid(DbPool& pool, const std::string& firebase_uid);

}  // namespace korvanta::db
