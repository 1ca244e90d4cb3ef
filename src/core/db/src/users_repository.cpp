/*
 * Inserts users and finds them by firebase_uid, decoding rows with user_from_row. Both create_user
 * overloads share one template, so a user can be created alone or inside a caller's transaction.
 */
#include "korvanta/db/users_repository.hpp"

#include "korvanta/util/console.hpp"
#include "row_helpers.hpp"

namespace korvanta::db {

namespace {

template <class Executor>
DbResult<User> insert_user(Executor& executor, const NewUser& user) {
  console::out("🗄️ Attempting to insert user into database...");
  const UtcDateTime now = UtcDateTime::now();
  // RETURNING * brings back what the statement does not set, such as id, retain_tags and
  // filter_secrets, which user_from_row requires.
  Query q(
      "INSERT INTO users (firebase_uid, email, display_name, created_at, organization_id, purge_cadence) "
      "VALUES ($1, $2, $3, $4, $5, $6) RETURNING *");
  q.bind(user.firebase_uid).bind(user.email).bind(user.display_name).bind(now).bind(user.organization_id);
  // Values are bound in placeholder order, so the cadence must come last to become $6.
  bind_purge_cadence(q, PurgeCadence::Every24Hours);
  // The lambda gathers the early returns into one result, so each failure of the query or the
  // decode passes the log line below.
  auto result = [&]() -> DbResult<User> {
    auto rows = executor.fetch(q);
    if (!rows) return rows.failure();
    if (rows->empty()) return fail(DbError::row_not_found());
    return user_from_row((*rows)[0]);
  }();
  if (!result) {
    console::out("❌ Database insertion failed: " + result.error().text());
    return result;
  }
  console::out("✅ User inserted successfully - ID: " + std::to_string(result->id) +
               ", Purge Cadence: " + std::string(purge_cadence_display(result->purge_cadence)));
  return result;
}

}  // namespace

DbResult<User> create_user(DbPool& pool, const NewUser& user) { return insert_user(pool, user); }
DbResult<User> create_user(PooledConnection& conn, const NewUser& user) { return insert_user(conn, user); }

DbResult<std::optional<User>> find_user_by_firebase_uid(DbPool& pool, const std::string& firebase_uid) {
  Query q("SELECT * FROM users WHERE firebase_uid = $1");
  q.bind(firebase_uid);
  return detail::decode_first(pool.fetch(q), user_from_row);
}

}  // namespace korvanta::db
