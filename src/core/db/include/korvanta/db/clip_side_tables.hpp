#pragma once
// Tables beside clipboard_entries that its triggers keep: the short search
// pieces of each long text (read by a short search in place of the text), and
// each organization's change number (a poll that would answer what its caller
// holds is answered by it alone). Like the search indexes they are made with
// the first-run schema and late for an older database; until they exist the
// program answers the same, only slower.
#include <string>
#include <string_view>

#include "korvanta/db/pool.hpp"
#include "korvanta/db/query.hpp"

namespace korvanta::db {

// A text longer than this many bytes gets no pieces in the short search index
// ('' instead); its pieces are kept in kLongTextPiecesTable by clip id.
inline constexpr int kLongTextBytes = 100000;
// Taking the pieces costs about 0.45 s per megabyte of the statement that
// stores the text, and the clips copied after it wait for it; a text over this
// size keeps none (a short search reads it), so that storing it takes at most
// some 15 s and stays far within a statement's time limit on a busy server.
inline constexpr int kLongTextPiecesMaxBytes = 32'000'000;
inline constexpr std::string_view kLongTextPiecesTable = "clip_long_text_pieces";
// One row per organization whose clips changed since the table was made: a
// number from one sequence, new at every statement that inserts, updates or
// deletes its clips; the row '' is new at every TRUNCATE of the clips.
inline constexpr std::string_view kClipChangesTable = "clip_changes";

// Part of the first-run schema transaction: both tables with their triggers,
// each behind a savepoint; a refusal is a warning on stderr.
void create_clip_side_tables_in_schema(PooledConnection& conn);

// For an older database: makes the missing ones (the pieces of the long texts
// already stored are filled in afterwards, while capture goes on). Answers
// whether anything was made; a refusal is a warning on stderr.
DbResult<bool> ensure_clip_side_tables(PooledConnection& conn);

// "change" of the organization's clips: its number and the TRUNCATE number as
// "<organization>.<all>" ("0" for a number not yet given). Fails where the
// table does not exist.
Query clip_change_query(const std::string& organization_id);

}  // namespace korvanta::db
