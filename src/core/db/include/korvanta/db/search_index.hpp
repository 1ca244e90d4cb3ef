#pragma once
// The indexes behind clip search (content ILIKE '%...%'): trigrams, and the
// short pieces for queries too short for them; and the clips' tag lists. Search stays correct without
// them, only slower, so a database that refuses them (no pg_trgm or btree_gin,
// no CREATE right on the database) keeps working with one warning on stderr.
#include <string>
#include <string_view>

#include "korvanta/db/pool.hpp"

namespace korvanta::db {

// One GIN index over the organization (btree_gin) and the text's trigrams
// (pg_trgm), of the texts of at most kLongTextBytes bytes alone: a search reads
// only its own organization's entries of the index, and storing a long text
// never waits for its trigrams (tens of seconds for 30 MB). It is over
// kShortText and under kShortTextCondition, which a statement it serves
// repeats as they stand: `kShortTextCondition AND kShortText ILIKE $n`. It
// replaces the older index of every text (kOldSearchIndexNames), dropped once
// it is built.
inline constexpr std::string_view kSearchIndexName = "idx_clipboard_org_short_trgm";
inline constexpr std::string_view kOldSearchIndexNames[] = {"idx_clipboard_org_content_trgm"};
// The texts the trigram index holds, and the long ones it leaves out, written
// as every statement must write them for the planner to prove an index's
// condition (the literal is kLongTextBytes). octet_length reads the stored
// length only, never the text.
inline constexpr std::string_view kShortTextCondition = "octet_length(content) <= 100000";
inline constexpr std::string_view kLongTextCondition = "octet_length(content) > 100000";
// The text when it is at most kLongTextBytes, else NULL. A search tests it in
// place of the text wherever the plan tests the condition: a plan that reads
// the clips rather than the index (the server orders the tests of a row by
// their cost, a plain ILIKE first) then never lower-cases a long text.
inline constexpr std::string_view kShortText = "(CASE WHEN octet_length(content) <= 100000 THEN content END)";
// The organization's long texts newest first, so a search finds the few it
// must test beside the trigram index's matches without walking every clip.
inline constexpr std::string_view kLongTextsIndexName = "idx_clipboard_org_long_texts";
// The organization's clips newest first (lists, and searches that walk them),
// and its pinned clips alone.
inline constexpr std::string_view kListIndexName = "idx_clipboard_org_created_at";
inline constexpr std::string_view kPinnedIndexName = "idx_clipboard_org_pinned";
// One GIN index over the organization and the distinct one- and two-character
// pieces of the lower-cased text (clip_search_pieces(content_type, content)),
// for the searches too short for trigrams.
inline constexpr std::string_view kShortSearchIndexName = "idx_clipboard_org_short_pieces";
// One GIN index over the organization (btree_gin) and the clip's tag list
// (kClipTagList), for the clips holding a tag: `kClipTagList ? $n`. Named
// after its definition: a database holding an index of an older definition
// gets this one built and the older one (kOldTagIndexNames) dropped once it is.
inline constexpr std::string_view kTagIndexName = "idx_clipboard_org_tag_names";
inline constexpr std::string_view kOldTagIndexNames[] = {"idx_clipboard_org_tags"};

// A flat JSON array of strings, numbers, true, false and null. A string
// admits only escapes the jsonb cast takes (no escaped NUL, no lone
// surrogate), a number at most 100 digits on either side of its point and an
// exponent of at most three: the cast of a text it matches never fails, also
// not inside the index on an insert.
inline constexpr std::string_view kFlatJsonArrayPattern =
    // "[", then elements each followed by "," before another element or by "]"
    R"sql('^[ \t\n\r]*\[[ \t\n\r]*(?:(?:")sql"
    // a string's characters: no quote, backslash or control, else an escape
    R"sql((?:[^"\\\u0001-\u001f]|\\["\\/bfnrt]|\\u(?!0000)(?![dD][89a-fA-F])[0-9a-fA-F]{4})sql"
    R"sql(|\\u[dD][89abAB][0-9a-fA-F]{2}\\u[dD][c-fC-F][0-9a-fA-F]{2})*")sql"
    R"sql(|true|false|null|-?(?:0|[1-9][0-9]{0,99})(?:\.[0-9]{1,100})?(?:[eE][+-]?[0-9]{1,3})?))sql"
    R"sql([ \t\n\r]*(?:,[ \t\n\r]*(?=["tfn0-9-])|(?=\])))*\][ \t\n\r]*$')sql";

// The tags text trimmed as the page trims it before it parses it (JSON's own
// blanks and form feed and vertical tab; not the other Unicode blanks).
inline constexpr std::string_view kTrimmedTags = R"sql(btrim(tags, E' \t\n\r\f\x0b'))sql";

// A clip's tag list as jsonb, read from its tags text as the page reads it:
// the trimmed text when it is one flat JSON array (kFlatJsonArrayPattern),
// else that text without any backslash (the older form `[\"work\"]`) when it
// is one, else nothing (NULL). jsonb's `?` then finds a name among the string
// elements, byte for byte. A statement must write it as it stands here for the
// index to serve it.
inline const std::string kClipTagList =
    "(CASE WHEN " + std::string(kTrimmedTags) + " ~ " + std::string(kFlatJsonArrayPattern) + " THEN " +
    std::string(kTrimmedTags) + "::jsonb WHEN replace(" + std::string(kTrimmedTags) + ", '\\', '') ~ " +
    std::string(kFlatJsonArrayPattern) + " THEN replace(" + std::string(kTrimmedTags) + ", '\\', '')::jsonb END)";

// Part of the first-run schema transaction: the indexes above, each behind a
// savepoint: a refusal rolls back that index (and what it needed) only and is
// reported as a warning; never fails the schema.
void create_search_index_in_schema(PooledConnection& conn);

enum class SearchIndexState { present, built, refused, busy };

// For a database made before these indexes: builds each missing one (the
// list and pin indexes, the trigram index, the long texts' index, the short
// search index, the tag index) with CREATE INDEX CONCURRENTLY (capture keeps
// inserting meanwhile), after dropping an invalid leftover of an interrupted
// build, and drops the older indexes a valid one replaces; then the tables beside the clips,
// brought to this build's form (ensure_clip_side_tables). Valid indexes make this a no-op (present); refused when any
// build was refused, else built when any was built; another process building them at the same moment answers busy.
SearchIndexState ensure_search_index(DbPool& pool);

}  // namespace korvanta::db
