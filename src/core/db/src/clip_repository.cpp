/*
 * Writes, edits, deletes and fetches single rows of clipboard_entries, each statement tied to an
 * organization as well as to an id or content hash. Both ways of storing share one upsert and one
 * binding function and differ only in what they return. Deletes go through a single helper that
 * takes an extra condition, and updates through a template that runs on a pool or on a connection
 * already taken. Database failures are passed up unchanged.
 */
#include "korvanta/db/clip_repository.hpp"

#include <functional>

#include "row_helpers.hpp"

namespace korvanta::db {
namespace {

// For statements that must yield a row: an empty result becomes the row_not_found error, which an
// update gets for an unknown id and for another organization's clip alike.
DbResult<ClipboardEntry> exactly_one(DbResult<Rows> rows) {
  if (!rows) return rows.failure();
  if (rows->empty()) return fail(DbError::row_not_found());
  return clipboard_entry_from_row((*rows)[0]);
}

// On a conflict the stored row keeps its id, content_type, tags and pin, while created_at moves to
// now, so a repeated copy counts as the newest clip. The placeholders follow the bind order in
// save_clipboard_entry_query.
constexpr const char* kUpsert =
    "INSERT INTO clipboard_entries (content, content_type, content_hash, source_app, source_window, timestamp, "
    "tags, organization_id) VALUES ($1, $2, $3, $4, $5, $6, $7, $8) "
    "ON CONFLICT (organization_id, content_hash) DO UPDATE SET content = EXCLUDED.content, "
    "source_app = EXCLUDED.source_app, source_window = EXCLUDED.source_window, "
    "timestamp = EXCLUDED.timestamp, created_at = NOW()";

// A row the statement inserted has no xmax yet; one it updated has the updating transaction's.
constexpr const char* kReturningInserted = " RETURNING id, (xmax = 0) AS inserted, created_at";

DbResult<StoredClip> stored_clip(DbResult<Rows> rows) {
  if (!rows) return rows.failure();
  if (rows->empty()) return fail(DbError::row_not_found());
  auto id = (*rows)[0].int64("id");
  if (!id) return id.failure();
  auto inserted = (*rows)[0].boolean("inserted");
  if (!inserted) return inserted.failure();
  auto created_at = (*rows)[0].datetime("created_at");
  if (!created_at) return created_at.failure();
  return StoredClip{*id, *inserted, *created_at};
}

// One statement deletes the row and records its image's key, so the two go or
// stay together; `condition` narrows the rows it may delete.
// Its parameters follow $1 (id) and $2 (organization), bound by `bind_more`.
DbResult<bool> delete_entry_recording_key(DbPool& pool, std::int64_t id, const std::string& organization_id,
                                          const std::string& condition,
                                          const std::function<void(Query&)>& bind_more = nullptr) {
  // PostgreSQL runs the recording insert to completion although the final SELECT never reads it.
  // For an image, content holds the object key; a key already recorded is left as it is.
  Query q("WITH gone AS (DELETE FROM clipboard_entries WHERE id = $1 AND organization_id = $2" + condition +
          "              RETURNING content_type, content),"
          " recorded AS (INSERT INTO stored_object_deletions (object_key, organization_id)"
          "              SELECT content, $2 FROM gone WHERE content_type = 'image' ON CONFLICT (object_key) DO NOTHING)"
          " SELECT count(*) AS deleted FROM gone");
  q.bind(id).bind(organization_id);
  if (bind_more) bind_more(q);
  auto rows = pool.fetch(q);
  if (!rows) return rows.failure();
  // count(*) gives one row even when nothing was deleted, so an empty result is an error and not a
  // "no".
  if (rows->empty()) return fail(DbError::row_not_found());
  auto deleted = (*rows)[0].int64("deleted");
  if (!deleted) return deleted.failure();
  // False covers an unknown id, another organization's clip and a row the condition excluded.
  return *deleted > 0;
}

}  // namespace

DbResult<std::vector<ClipboardEntry>> clipboard_entries_from_rows(const Rows& rows) {
  return detail::decode_all(rows, clipboard_entry_from_row);
}

Query save_clipboard_entry_query(const NewClipboardEntry& entry) {
  Query q(std::string(kUpsert) + " RETURNING *");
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

// Keeps the bound values but swaps RETURNING * for three small columns, so a large text is not
// sent back after being stored.
DbResult<StoredClip> store_clipboard_entry(DbPool& pool, const NewClipboardEntry& entry) {
  const Query q = save_clipboard_entry_query(entry);
  return stored_clip(pool.fetch(q.with_sql(std::string(kUpsert) + kReturningInserted)));
}

DbResult<StoredClip> store_clipboard_entry(PooledConnection& conn, const NewClipboardEntry& entry) {
  const Query q = save_clipboard_entry_query(entry);
  return stored_clip(conn.fetch(q.with_sql(std::string(kUpsert) + kReturningInserted)));
}

DbResult<bool> delete_clipboard_entry(DbPool& pool, std::int64_t id, const std::string& organization_id) {
  return delete_entry_recording_key(pool, id, organization_id, "");
}

// The upsert renews created_at, so this test spares an image copied again since the caller read
// it: read at 10:00 and copied again at 10:05, it no longer matches $3 and the result is false.
// Tags of ' [] ' count as none, but '[ ]' does not, and that clip stays.
DbResult<bool> delete_superseded_image(DbPool& pool, std::int64_t id, const std::string& organization_id,
                                       const UtcDateTime& created_at) {
  // Tags are a JSON array held as text; an empty array is no tag.
  return delete_entry_recording_key(
      pool, id, organization_id,
      " AND content_type = 'image' AND NOT is_pinned AND (tags IS NULL OR btrim(tags) IN ('', '[]'))"
      " AND created_at = $3",
      [&](Query& q) { q.bind(created_at); });
}

// An absent argument binds NULL and COALESCE keeps the column: is_pinned = true without tags pins
// the clip and leaves its tags alone. Tags therefore can't be set back to NULL here, only to
// another text such as '[]'.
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

// The row lock lasts until the transaction ends, so call this inside one; otherwise it is released
// as soon as the statement finishes.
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
