#pragma once
// Tables beside clipboard_entries that its triggers keep: the short search
// pieces and the lower-cased copy of each long text (read by a search in place
// of the text), and
// each organization's change count (a poll that would answer what its caller
// holds is answered by it alone). Their functions, triggers and tables are
// made with the first-run schema and brought to this build's form at every
// start (ensure_clip_side_tables); until they exist the program answers the
// same, only slower.
#include <string>
#include <string_view>

#include "korvanta/db/pool.hpp"
#include "korvanta/db/query.hpp"

namespace korvanta::db {

// A text longer than this many bytes gets no pieces in the short search index
// ('' instead); its pieces are kept in kLongTextPiecesTable by clip id.
inline constexpr int kLongTextBytes = 100000;
// A long text's pieces, with the content_hash of the text they were taken
// from (a search uses them only while the clip still holds that text), or
// NULL: the text has too many to be worth keeping (checking them would cost
// more than reading it); and its lower-cased text (lowered, = lower(content)),
// which any search tests with LIKE in place of an ILIKE of the text
// (clip_long_text_like), or NULL when it could not be taken: a search then
// reads the text.
inline constexpr std::string_view kLongTextPiecesTable = "clip_long_text_pieces";
// The long texts whose pieces are still to be taken. Storing or editing a long
// text only queues it here; LongTextPieces takes the pieces afterwards, off the
// statement that stored it.
inline constexpr std::string_view kLongTextQueueTable = "clip_long_text_queue";
// Notified (at commit) by every statement that queues a long text.
inline constexpr std::string_view kLongTextQueuedChannel = "clip_long_text_queued";
// A long text keeps its pieces only while there are at most one per this many
// bytes of it: checking more would cost a search more than reading the text.
inline constexpr int kLongTextBytesPerPiece = 16;
// Counts of the statements that inserted, updated or deleted an
// organization's clips, one row per organization and connection slot, so that
// writers on different connections never wait on each other's row; the
// organization '' counts the TRUNCATEs of the clips.
inline constexpr std::string_view kClipChangesTable = "clip_change_counts";
// The form (a fingerprint of the definitions) the side tables were last made
// in; a start whose build defines them otherwise makes them again.
inline constexpr std::string_view kSideTablesFormTable = "clip_side_tables_form";

// Part of the first-run schema transaction: the tables with their functions
// and triggers, behind a savepoint; a refusal is a warning on stderr.
void create_clip_side_tables_in_schema(PooledConnection& conn);

// At every start: when the database holds no record of this build's form
// (made by another build, or before the side tables existed), makes them
// again in one transaction under the schema lock, queueing every long text
// lacking current pieces. Cheap (one read) when the form is current. Answers
// whether anything was made; a refusal is a warning on stderr.
DbResult<bool> ensure_clip_side_tables(PooledConnection& conn);

// "change" of the organization's clips, one row of text: different after any
// committed insert, update or delete of its clips and after a TRUNCATE,
// whatever order the writers committed in (the counts only grow, and every
// committed statement adds to one). Reads at most a few hundred small rows,
// never a clip. Fails where the table does not exist.
Query clip_change_query(const std::string& organization_id);

}  // namespace korvanta::db
