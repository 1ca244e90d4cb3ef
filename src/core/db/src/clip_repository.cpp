#include "korvanta/db/clip_repository.hpp"

#include "row_helpers.hpp"

namespace korvanta::db {
namespace {

DbResult<ClipboardEntry> exactly_one(DbResult<Rows> rows) {
  if (!rows) return rows.failure();
  if (rows->empty()) return fail(DbError::row_not_found());
  return clipboard_entry_from_row((*rows)[0]);
}

}  // namespace

DbResult<std::vector<ClipboardEntry>> clipboard_entries_from_rows(const Rows& rows) {
  return detail::decode_all(rows, clipboard_entry_from_row);
}

Query save_clipboard_entry_query(const NewClipboardEntry& entry) {
  Query q(
      "INSERT INTO clipboard_entries (content, content_type, content_hash, source_app, source_window, timestamp, "
      "tags, organization_id) VALUES ($1, $2, $3, $4, $5, $6, $7, $8) "
      "ON CONFLICT (organization_id, content_hash) DO UPDATE SET content = EXCLUDED.content, "
      "source_app = EXCLUDED.source_app, source_window = EXCLUDED.source_window, "
      "timestamp = EXCLUDED.timestamp, created_at = NOW() RETURNING *");
  q.bind(entry.content)
      .bind(entry.content_type)
      .bind(entry.content_hash)
      .bind(entry.source_app)
      .bind(entry.source_window)
      .bind(entry.timestamp)
      .bind(entry.tags)
      .bind(entry.organization_id);
  return q;
}

DbResult<ClipboardEntry> save_clipboard_entry(DbPool& pool, NewClipboardEntry entry) {
  return exactly_one(pool.fetch(save_clipboard_entry_query(entry)));
}

DbResult<bool> delete_clipboard_entry(DbPool& pool, std::int64_t id, const std::string& organization_id) {
  // One statement, so the row and the record of its object go or stay together.
  Query q(
      "WITH gone AS (DELETE FROM clipboard_entries WHERE id = $1 AND organization_id = $2"
      "              RETURNING content_type, content),"
      " recorded AS (INSERT INTO stored_object_deletions (object_key, organization_id)"
      "              SELECT content, $2 FROM gone WHERE content_type = 'image' ON CONFLICT (object_key) DO NOTHING)"
      " SELECT count(*) AS deleted FROM gone");
  q.bind(id).bind(organization_id);
  auto rows = pool.fetch(q);
  if (!rows) return rows.failure();
  if (rows->empty()) return fail(DbError::row_not_found());
  auto deleted = (*rows)[0].int64("deleted");
  if (!deleted) return deleted.failure();
  return *deleted > 0;
}

template <class Executor>
DbResult<ClipboardEntry> update_entry(Executor& executor, std::int64_t id, std::optional<bool> is_pinned,
                                      std::optional<std::string> tags, const std::string& organization_id) {
  Query q(
      "UPDATE clipboard_entries SET is_pinned = COALESCE($1, is_pinned), tags = COALESCE($2, tags) "
      "WHERE id = $3 AND organization_id = $4 RETURNING *");
  q.bind(is_pinned).bind(tags).bind(id).bind(organization_id);
  return exactly_one(executor.fetch(q));
}

DbResult<ClipboardEntry> update_clipboard_entry(DbPool& pool, std::int64_t id, std::optional<bool> is_pinned,
                                                std::optional<std::string> tags, const std::string& organization_id) {
  return update_entry(pool, id, is_pinned, std::move(tags), organization_id);
}

DbResult<ClipboardEntry> update_clipboard_entry(PooledConnection& conn, std::int64_t id, std::optional<bool> is_pinned,
                                                std::optional<std::string> tags, const std::string& organization_id) {
  return update_entry(conn, id, is_pinned, std::move(tags), organization_id);
}

DbResult<std::optional<ClipboardEntry>> lock_clipboard_entry(PooledConnection& conn, std::int64_t id,
                                                             const std::string& organization_id) {
  Query q("SELECT * FROM clipboard_entries WHERE id = $1 AND organization_id = $2 FOR UPDATE");
  q.bind(id).bind(organization_id);
  return detail::decode_first(conn.fetch(q), clipboard_entry_from_row);
}

DbResult<std::optional<ClipboardEntry>> get_clipboard_entry_by_id(DbPool& pool, std::int64_t id,
                                                                  const std::string& organization_id) {
  Query q("SELECT * FROM clipboard_entries WHERE id = $1 AND organization_id = $2");
  q.bind(id).bind(organization_id);
  return detail::decode_first(pool.fetch(q), clipboard_entry_from_row);
}

}  // namespace korvanta::db
