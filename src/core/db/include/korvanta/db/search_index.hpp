#pragma once
// The trigram index behind clip search (content ILIKE '%...%'). Search stays
// correct without it, only slower, so a database that refuses it (no pg_trgm,
// no CREATE right on the database) keeps working with one warning on stderr.
#include <string_view>

#include "korvanta/db/pool.hpp"

namespace korvanta::db {

inline constexpr std::string_view kSearchIndexName = "idx_clipboard_content_trgm";

// Part of the first-run schema transaction, behind a savepoint: a refusal rolls
// back this step only and is reported as a warning; never fails the schema.
void create_search_index_in_schema(PooledConnection& conn);

enum class SearchIndexState { present, built, refused, busy };

// For a database made before the index: builds it with CREATE INDEX
// CONCURRENTLY (capture keeps inserting meanwhile), after dropping an invalid
// leftover of an interrupted build. A valid index makes this a no-op;
// another process building it at the same moment answers busy.
SearchIndexState ensure_search_index(DbPool& pool);

}  // namespace korvanta::db
