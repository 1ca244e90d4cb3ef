/*
 * Reads and writes the tags table, with every statement confined to one organization. Functions
 * that take a pool stand alone; those that take a connection can join the caller's transaction.
 * Names are compared through LOWER, so "Work" and "work" count as the same tag. To keep names
 * unique under concurrent writes, a caller takes lock_tag_name first, then asks tag_name_taken,
 * then inserts or updates, all in one transaction on the same connection.
 */
#include "korvanta/db/tags_repository.hpp"

#include "row_helpers.hpp"

namespace korvanta::db {

DbResult<bool> tag_name_exists(DbPool& pool, const std::string& organization_id, const std::string& name) {
  Query q("SELECT COUNT(*) as count FROM tags WHERE organization_id = $1 AND LOWER(name) = LOWER($2)");
  q.bind(organization_id).bind(name);
  auto rows = pool.fetch(q);
  if (!rows) return rows.failure();
  // COUNT(*) returns one row even when nothing matches, so an empty result is treated as an error
  // and not as "no such name".
  if (rows->empty()) return fail(DbError::row_not_found());
  auto count = (*rows)[0].int64("count");
  if (!count) return count.failure();
  return *count > 0;
}

// Sorted by the name as stored, under the database's collation, not by the lower-cased form used
// to compare names.
DbResult<std::vector<Tag>> get_tags_by_organization(DbPool& pool, const std::string& organization_id) {
  Query q(
      "SELECT id, organization_id, name, color, created_at, updated_at FROM tags "
      "WHERE organization_id = $1 ORDER BY name ASC");
  q.bind(organization_id);
  auto rows = pool.fetch(q);
  if (!rows) return rows.failure();
  return detail::decode_all(*rows, tag_from_row);
}

namespace {

// Shared by both overloads below. Run on a connection, it also sees that transaction's own
// uncommitted changes.
template <class Executor>
DbResult<std::optional<Tag>> tag_by_id(Executor& executor, std::int64_t id, const std::string& organization_id) {
  Query q(
      "SELECT id, organization_id, name, color, created_at, updated_at FROM tags "
      "WHERE id = $1 AND organization_id = $2");
  q.bind(id).bind(organization_id);
  return detail::decode_first(executor.fetch(q), tag_from_row);
}

}  // namespace

DbResult<std::optional<Tag>> get_tag_by_id(DbPool& pool, std::int64_t id, const std::string& organization_id) {
  return tag_by_id(pool, id, organization_id);
}

DbResult<std::optional<Tag>> get_tag_by_id(PooledConnection& conn, std::int64_t id,
                                           const std::string& organization_id) {
  return tag_by_id(conn, id, organization_id);
}

// except_id lets a tag keep its own name: renaming tag 7 from "Work" to "work" with except_id 7
// finds no clash, while without it the tag would clash with itself.
DbResult<bool> tag_name_taken(PooledConnection& conn, const std::string& organization_id, const std::string& name,
                              std::optional<std::int64_t> except_id) {
  Query q(
      "SELECT EXISTS (SELECT 1 FROM tags WHERE organization_id = $1 AND LOWER(name) = LOWER($2)"
      " AND id <> $3) AS taken");
  // Ids start at 1, so 0 excludes nothing.
  q.bind(organization_id).bind(name).bind(except_id.value_or(0));
  auto rows = conn.fetch(q);
  if (!rows) return rows.failure();
  if (rows->empty()) return fail(DbError::row_not_found());
  return (*rows)[0].boolean("taken");
}

// Waits until no other transaction holds the same key. The lock ends with the transaction, so
// outside one it would be released as soon as this statement finishes. The name is lower-cased to
// match the comparisons above. Two names whose hashes collide merely wait for each other.
DbResult<void> lock_tag_name(PooledConnection& conn, const std::string& organization_id, const std::string& name) {
  Query q("SELECT pg_advisory_xact_lock(hashtext($1), hashtext(LOWER($2)))");
  q.bind("tag:" + organization_id).bind(name);
  if (auto r = conn.execute(q); !r) return r.failure();
  return {};
}

DbResult<Tag> insert_tag(PooledConnection& conn, const std::string& organization_id, const std::string& name,
                         const std::string& color) {
  Query q(
      "INSERT INTO tags (organization_id, name, color, created_at, updated_at)\n"
      "VALUES ($1, $2, $3, $4, $5)\n"
      "RETURNING id, organization_id, name, color, created_at, updated_at");
  q.bind(organization_id).bind(name).bind(color).bind(UtcDateTime::now()).bind(UtcDateTime::now());
  auto rows = conn.fetch(q);
  if (!rows) return rows.failure();
  if (rows->empty()) return fail(DbError::row_not_found());
  return tag_from_row((*rows)[0]);
}

// An id that belongs to another organization matches no row, so nothing is changed.
DbResult<std::optional<Tag>> update_tag_row(PooledConnection& conn, std::int64_t id, const std::string& organization_id,
                                            const std::string& name, const std::string& color) {
  Query q(
      "UPDATE tags SET name = $1, color = $2, updated_at = $3\n"
      "WHERE id = $4 AND organization_id = $5\n"
      "RETURNING id, organization_id, name, color, created_at, updated_at");
  q.bind(name).bind(color).bind(UtcDateTime::now()).bind(id).bind(organization_id);
  return detail::decode_first(conn.fetch(q), tag_from_row);
}

DbResult<std::uint64_t> delete_tag_row(DbPool& pool, std::int64_t id, const std::string& organization_id) {
  Query q("DELETE FROM tags\nWHERE id = $1 AND organization_id = $2");
  q.bind(id).bind(organization_id);
  return pool.execute(q);
}

}  // namespace korvanta::db
