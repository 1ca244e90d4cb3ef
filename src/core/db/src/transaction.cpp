/*
 * Runs the body between BEGIN and COMMIT on one pooled connection; if either the body or COMMIT
 * fails, it rolls back and returns that first error.
 */
#include "korvanta/db/transaction.hpp"

namespace korvanta::db {

DbResult<void> with_transaction(DbPool& pool, const std::function<DbResult<void>(PooledConnection&)>& body) {
  auto conn = pool.acquire();
  if (!conn) return conn.failure();
  if (auto r = conn->execute(Query("BEGIN")); !r) return r.failure();
  auto result = body(*conn);
  if (result) {
    if (auto r = conn->execute(Query("COMMIT")); !r) result = r.failure();
  }
  if (!result) (void)conn->execute(Query("ROLLBACK"));
  return result;
}

}  // namespace korvanta::db
