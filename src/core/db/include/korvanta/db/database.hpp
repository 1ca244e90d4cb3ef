#pragma once
// Opening the database: .env, DATABASE_URL, the pool, the schema probe and the
// first-run schema.
#include <memory>

#include "korvanta/db/error.hpp"
#include "korvanta/db/pool.hpp"

namespace korvanta::db {

// Every call opens a new, independent pool and probes the schema again.
DbResult<std::shared_ptr<DbPool>> init_database(PoolOptions options = {});
// The same with an explicit URL and options (tests, tools).
DbResult<std::shared_ptr<DbPool>> init_database_at(const std::string& url, PoolOptions options = {});

// Creates the schema in one transaction: nothing is left half-made on failure.
DbResult<void> create_schema(DbPool& pool);

// True when every table, column and type the program's statements need exists.
DbResult<bool> probe_schema(DbPool& pool);

}  // namespace korvanta::db
