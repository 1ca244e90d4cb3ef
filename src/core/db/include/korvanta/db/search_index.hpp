#pragma once
// The indexes behind clip search (content ILIKE '%...%'): trigrams, and the
// short pieces for queries too short for them. Search stays correct without
// them, only slower, so a database that refuses them (no pg_trgm or btree_gin,
// no CREATE right on the database) keeps working with one warning on stderr.
#include <string_view>

#include "korvanta/db/pool.hpp"

namespace korvanta::db {

// One GIN index over the organization (btree_gin) and the text's trigrams
// (pg_trgm): a search reads only its own organization's entries of the index.
inline constexpr std::string_view kSearchIndexName = "idx_clipboard_org_content_trgm";
// The organization's clips newest first (lists, and searches that walk them),
// and its pinned clips alone.
inline constexpr std::string_view kListIndexName = "idx_clipboard_org_created_at";
inline constexpr std::string_view kPinnedIndexName = "idx_clipboard_org_pinned";
// One GIN index over the organization and the distinct one- and two-character
// pieces of the lower-cased text (clip_search_pieces(content_type, content)),
// for the searches too short for trigrams.
inline constexpr std::string_view kShortSearchIndexName = "idx_clipboard_org_short_pieces";

// Part of the first-run schema transaction: the indexes above, each behind a
// savepoint: a refusal rolls back that index (and what it needed) only and is
// reported as a warning; never fails the schema.
void create_search_index_in_schema(PooledConnection& conn);

enum class SearchIndexState { present, built, refused, busy };

// For a database made before these indexes: builds each missing one (the
// list and pin indexes, the trigram index, the short search index) with CREATE
// INDEX CONCURRENTLY (capture keeps inserting meanwhile), after dropping an
// invalid leftover of an interrupted build. Valid indexes make this a no-op (present); refused when any build was
// refused, else built when any was built; another process building them at the
// same moment answers busy.
SearchIndexState ensure_search_index(DbPool& pool);

}  // namespace korvanta::db
