#include "korvanta/db/search_index.hpp"

#include <chrono>
#include <string>
#include <vector>

#include "korvanta/db/clip_side_tables.hpp"
#include "korvanta/util/console.hpp"

namespace korvanta::db {
namespace {

// Both are trusted extensions: a role with CREATE on the database may add them.
constexpr std::string_view kExtensions[] = {"CREATE EXTENSION IF NOT EXISTS pg_trgm",
                                            "CREATE EXTENSION IF NOT EXISTS btree_gin"};
// A concurrent build waits for running transactions and reads the whole table
// twice: 1,000,000 clips took about four minutes on a busy machine, beyond the
// pool's statement limit, which would cancel it at every start.
constexpr auto kBuildTimeout = std::chrono::minutes(30);
// Held for the whole background build so two processes never build it twice.
constexpr std::int64_t kBuildLock = 7243908135502;

// The pieces a search of one or two characters looks up: every distinct piece
// of one and of two characters of the lower-cased text (lower() as ILIKE
// applies it), so a clip holds such a query only if its pieces hold the
// query's first two characters. A text over 100,000 bytes (kLongTextBytes)
// gets the one piece '' instead (its pieces are kept beside it, in
// kLongTextPiecesTable), an image clip the one piece 'image'; neither is
// ever a piece of a text. Not parallel safe: a search then never starts
// workers for the index part, which it mostly skips.
constexpr std::string_view kPiecesFunction =
    "CREATE OR REPLACE FUNCTION clip_search_pieces(kind text, body text) RETURNS text[] "
    "LANGUAGE sql IMMUTABLE PARALLEL UNSAFE AS $$ "
    "SELECT CASE WHEN kind = 'image' THEN ARRAY['image'] "
    "WHEN octet_length(body) > 100000 THEN ARRAY[''] "
    "ELSE (WITH pairs AS (SELECT DISTINCT m[1] AS p FROM (SELECT lower(body) AS l) s, "
    "LATERAL (SELECT regexp_matches(l, '..', 'g') UNION ALL SELECT regexp_matches(substr(l, 2), '..', 'g') "
    "UNION ALL SELECT ARRAY[right(l, 1)] WHERE l <> '') x(m)) "
    "SELECT array_agg(p) FROM (SELECT p FROM pairs UNION SELECT left(p, 1) FROM pairs) u) END $$";

static_assert(kLongTextBytes == 100000,
              "kShortText, kShortTextCondition and kLongTextCondition write the bound as a literal");

// The indexes made with the first-run schema, each behind a savepoint of its
// own, and built after start for an older database, in this order. The GIN
// indexes need the extensions (btree_gin puts the organization in them); the
// short search index also its function, which exists only beside the index (a
// search without it walks the clips). An index of an older definition that one
// replaces serves no statement as well as it, and every insert still pays for
// it: it is dropped once the new one is valid, never before.
struct LateIndex {
  std::string_view name;
  std::string definition;
  bool needs_extensions;
  std::string_view function;                 // created first when not empty
  std::vector<std::string_view> replaces{};  // older indexes dropped once this one is valid
};
const std::vector<LateIndex>& late_indexes() {
  static const std::vector<LateIndex> indexes{
      {kListIndexName, "ON clipboard_entries (organization_id, created_at DESC)", false, {}},
      {kPinnedIndexName, "ON clipboard_entries (organization_id, created_at DESC) WHERE is_pinned", false, {}},
      {kSearchIndexName,
       "ON clipboard_entries USING gin (organization_id, " + std::string(kShortText) + " gin_trgm_ops) WHERE " +
           std::string(kShortTextCondition),
       true,
       {},
       {std::begin(kOldSearchIndexNames), std::end(kOldSearchIndexNames)}},
      {kLongTextsIndexName,
       "ON clipboard_entries (organization_id, created_at DESC) WHERE " + std::string(kLongTextCondition),
       false,
       {}},
      {kShortSearchIndexName,
       "ON clipboard_entries USING gin (organization_id, clip_search_pieces(content_type, content))", true,
       kPiecesFunction},
      {kTagIndexName,
       "ON clipboard_entries USING gin (organization_id, " + std::string(kClipTagList) + ")",
       true,
       {},
       {std::begin(kOldTagIndexNames), std::end(kOldTagIndexNames)}},
  };
  return indexes;
}

std::string create_index_sql(const LateIndex& index, bool concurrently) {
  return std::string("CREATE INDEX ") + (concurrently ? "CONCURRENTLY " : "") + "IF NOT EXISTS " +
         std::string(index.name) + " " + index.definition;
}

// What an index needs made before it: the extensions, then its function.
DbResult<std::uint64_t> create_prerequisites(PooledConnection& conn, const LateIndex& index) {
  DbResult<std::uint64_t> made = std::uint64_t{0};
  if (index.needs_extensions) {
    for (const auto sql : kExtensions) {
      if (made) made = conn.execute(Query(std::string(sql)));
    }
  }
  if (made && !index.function.empty()) made = conn.execute(Query(std::string(index.function)));
  return made;
}

std::string warning(const DbError& error) {
  return "⚠️ Clip search index not created, search runs without it: " + error.text();
}

// One warning per refusal: the search indexes refused for the same reason
// (the extensions) are reported once.
class Warnings {
 public:
  void operator()(const DbError& error) { say(warning(error)); }
  void operator()(const LateIndex& index, const DbError& error) {
    say(index.needs_extensions
            ? warning(error)
            : "⚠️ Clip index " + std::string(index.name) + " not created, lists run without it: " + error.text());
  }

 private:
  void say(const std::string& text) {
    if (text == last_) return;
    console::err(text);
    last_ = text;
  }
  std::string last_;
};

}  // namespace

void create_search_index_in_schema(PooledConnection& conn) {
  Warnings warn;
  for (const auto& index : late_indexes()) {
    if (auto r = conn.execute(Query("SAVEPOINT late_index")); !r) return warn(index, r.error());
    auto made = create_prerequisites(conn, index);
    if (made) made = conn.execute(Query(create_index_sql(index, false)));
    if (made) {
      (void)conn.execute(Query("RELEASE SAVEPOINT late_index"));
      continue;
    }
    (void)conn.execute(Query("ROLLBACK TO SAVEPOINT late_index"));
    warn(index, made.error());
  }
}

SearchIndexState ensure_search_index(DbPool& pool) {
  Warnings warn;
  auto conn = pool.acquire();
  if (!conn) {
    warn(conn.error());
    return SearchIndexState::refused;
  }
  Query lock("SELECT pg_try_advisory_lock($1) AS locked");
  lock.bind(kBuildLock);
  auto locked = conn->fetch(lock);
  if (!locked || locked->empty()) {
    if (!locked) warn(locked.error());
    return SearchIndexState::refused;
  }
  if (auto got = (*locked)[0].boolean("locked"); !got || !*got) return SearchIndexState::busy;

  const auto build = [&](const LateIndex& index) -> SearchIndexState {
    Query valid("SELECT indisvalid AS valid FROM pg_index WHERE indexrelid = to_regclass($1)");
    valid.bind("public." + std::string(index.name));
    auto rows = conn->fetch(valid);
    if (!rows) {
      warn(index, rows.error());
      return SearchIndexState::refused;
    }
    if (!rows->empty()) {
      if (auto v = (*rows)[0].boolean("valid"); v && *v) return SearchIndexState::present;
      // An interrupted concurrent build leaves an invalid index behind that IF NOT EXISTS would keep.
      if (auto r = conn->execute(Query("DROP INDEX CONCURRENTLY IF EXISTS public." + std::string(index.name)),
                                 kBuildTimeout);
          !r) {
        warn(index, r.error());
        return SearchIndexState::refused;
      }
    }
    console::out("🔎 Building the clip index " + std::string(index.name) + "...");
    auto made = create_prerequisites(*conn, index);
    if (made) made = conn->execute(Query(create_index_sql(index, true)), kBuildTimeout);
    if (!made) {
      warn(index, made.error());
      if (!index.function.empty()) {
        // Neither a failed build's leftover nor the function stays: searches then walk the clips.
        (void)conn->execute(Query("DROP INDEX CONCURRENTLY IF EXISTS public." + std::string(index.name)),
                            kBuildTimeout);
        (void)conn->execute(Query("DROP FUNCTION IF EXISTS clip_search_pieces(text, text)"));
      }
      return SearchIndexState::refused;
    }
    console::out("✅ Clip index " + std::string(index.name) + " ready");
    return SearchIndexState::built;
  };
  auto state = SearchIndexState::present;
  for (const auto& index : late_indexes()) {
    // A refusal wins over a build, a build over finding it present.
    const auto one = build(index);
    if (one == SearchIndexState::refused || (one == SearchIndexState::built && state == SearchIndexState::present)) {
      state = one;
    }
    if (one == SearchIndexState::refused) continue;  // the older ones still serve until it exists
    for (const auto old : index.replaces) {
      if (auto r = conn->execute(Query("DROP INDEX CONCURRENTLY IF EXISTS public." + std::string(old)), kBuildTimeout);
          !r) {
        warn(index, r.error());
        state = SearchIndexState::refused;
      }
    }
  }
  // The tables beside the clips that a short search and a search poll read.
  if (auto side = ensure_clip_side_tables(*conn); !side) {
    state = SearchIndexState::refused;
  } else if (*side && state == SearchIndexState::present) {
    state = SearchIndexState::built;
  }
  Query unlock("SELECT pg_advisory_unlock($1)");
  unlock.bind(kBuildLock);
  (void)conn->execute(unlock);
  return state;
}

}  // namespace korvanta::db
