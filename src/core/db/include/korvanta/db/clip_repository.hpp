#pragma once
// Statements on clipboard_entries shared by capture and the clip commands.
// Every operation by id touches only rows of the given organization.
#include <cstdint>
#include <optional>
#include <string>

#include "korvanta/db/pool.hpp"
#include "korvanta/db/records.hpp"

namespace korvanta::db {

// Inserts, or refreshes the row of the same organization and content hash
// (keeping its id, type, tags and pin; created_at moves to now).
DbResult<ClipboardEntry> save_clipboard_entry(DbPool& pool, NewClipboardEntry entry);
// The statement save_clipboard_entry runs, with the entry's values bound.
Query save_clipboard_entry_query(const NewClipboardEntry& entry);

// The row capture stored: its id, whether the statement inserted it (false:
// it refreshed a row the organization already had, pin and tags kept), and its
// created_at as written, which every later refresh of the row moves.
struct StoredClip {
  std::int64_t id = 0;
  bool inserted = false;
  UtcDateTime created_at;
};
// The same upsert for capture, on any pooled connection or on one already taken.
DbResult<StoredClip> store_clipboard_entry(DbPool& pool, const NewClipboardEntry& entry);
DbResult<StoredClip> store_clipboard_entry(PooledConnection& conn, const NewClipboardEntry& entry);
// False when there was no such row. An image row's key is recorded in
// stored_object_deletions by the same statement, so its object is deleted from
// the store later even when the caller's own delete of it fails.
DbResult<bool> delete_clipboard_entry(DbPool& pool, std::int64_t id, const std::string& organization_id);
// The same for an image clip that a newer copy supersedes: only while the row is
// still an image, neither pinned nor tagged, and unchanged since it was stored
// (created_at as given: a copy on another machine refreshing it makes it that
// copy's); false otherwise.
DbResult<bool> delete_superseded_image(DbPool& pool, std::int64_t id, const std::string& organization_id,
                                       const UtcDateTime& created_at);
// Absent pin or tags keep the stored value; no matching row is the no-row error.
DbResult<ClipboardEntry> update_clipboard_entry(DbPool& pool, std::int64_t id, std::optional<bool> is_pinned,
                                                std::optional<std::string> tags, const std::string& organization_id);
DbResult<std::optional<ClipboardEntry>> get_clipboard_entry_by_id(DbPool& pool, std::int64_t id,
                                                                  const std::string& organization_id);

// On a connection already taken, inside the caller's transaction: the row read
// with FOR UPDATE stays locked until the transaction ends.
DbResult<std::optional<ClipboardEntry>> lock_clipboard_entry(PooledConnection& conn, std::int64_t id,
                                                             const std::string& organization_id);
DbResult<ClipboardEntry> update_clipboard_entry(PooledConnection& conn, std::int64_t id, std::optional<bool> is_pinned,
                                                std::optional<std::string> tags, const std::string& organization_id);

// Decodes every row, or fails with the first row's error.
DbResult<std::vector<ClipboardEntry>> clipboard_entries_from_rows(const Rows& rows);

}  // namespace korvanta::db
