#pragma once
// Runs a body inside one transaction on one pooled connection: committed when
// the body succeeds, rolled back when it (or the commit) fails.
#include <functional>

#include "korvanta/db/pool.hpp"

namespace korvanta::db {

DbResult<void> with_transaction(DbPool& pool, const std::function<DbResult<void>(PooledConnection&)>& body);

}  // namespace korvanta::db
