// The trigram search index: made with the first-run schema, built in the
// background for older databases, and optional for a database that refuses it.
#include <gtest/gtest.h>

#include "korvanta/db/clip_repository.hpp"
#include "korvanta/db/clip_side_tables.hpp"
#include "korvanta/db/database.hpp"
#include "korvanta/db/search_index.hpp"
#include "korvanta/testing/capture_output.hpp"
#include "korvanta/testing/test_database.hpp"

namespace korvanta::db {
namespace {

using korvanta::testing::stdout_lines_of;
using korvanta::testing::TestDatabase;
using Lines = std::vector<std::string>;

// "valid", "invalid" or "absent".
std::string index_state(DbPool& pool) {
  Query q(
      "SELECT CASE WHEN indisvalid THEN 'valid' ELSE 'invalid' END AS s FROM pg_index WHERE indexrelid = "
      "to_regclass('public.idx_clipboard_org_content_trgm')");
  auto rows = pool.fetch(q);
  EXPECT_TRUE(rows.ok());
  if (!rows.ok() || rows->empty()) return "absent";
  return *(*rows)[0].text("s");
}

std::shared_ptr<DbPool> open(const std::string& url, std::string* err = nullptr) {
  std::shared_ptr<DbPool> pool;
  if (err) ::testing::internal::CaptureStderr();
  (void)stdout_lines_of([&] {
    auto p = init_database_at(url);
    ASSERT_TRUE(p.ok()) << p.error().text();
    pool = *p;
  });
  if (err) *err = ::testing::internal::GetCapturedStderr();
  return pool;
}

TEST(SearchIndex, MadeOnTheFirstRunAndLeftAloneAfterwards) {
  TestDatabase db;
  ASSERT_TRUE(db.ok());
  std::string err;
  auto pool = open(db.url(), &err);
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(err, "");
  EXPECT_EQ(index_state(*pool), "valid");
  const std::string oid =
      *(*pool->fetch(Query("SELECT to_regclass('idx_clipboard_org_content_trgm')::oid::text AS o")))[0].text("o");
  // The next start: the background step finds it and does nothing.
  auto again = open(db.url());
  Lines lines;
  SearchIndexState state{};
  lines = stdout_lines_of([&] { state = ensure_search_index(*again); });
  EXPECT_EQ(state, SearchIndexState::present);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(
      *(*again->fetch(Query("SELECT to_regclass('idx_clipboard_org_content_trgm')::oid::text AS o")))[0].text("o"),
      oid);
}

TEST(SearchIndex, OlderDatabasesGetItInTheBackgroundReplacingAnInvalidLeftover) {
  TestDatabase db;
  ASSERT_TRUE(db.ok());
  auto pool = open(db.url());
  db.exec("DROP INDEX idx_clipboard_org_content_trgm");
  EXPECT_EQ(index_state(*pool), "absent");
  SearchIndexState state{};
  (void)stdout_lines_of([&] { state = ensure_search_index(*pool); });
  EXPECT_EQ(state, SearchIndexState::built);
  EXPECT_EQ(index_state(*pool), "valid");

  db.exec("UPDATE pg_index SET indisvalid = false WHERE indexrelid = 'idx_clipboard_org_content_trgm'::regclass");
  EXPECT_EQ(index_state(*pool), "invalid");
  (void)stdout_lines_of([&] { state = ensure_search_index(*pool); });
  EXPECT_EQ(state, SearchIndexState::built);
  EXPECT_EQ(index_state(*pool), "valid");
}

// "valid", "invalid" or "absent" for any index by name.
std::string state_of(DbPool& pool, std::string_view name) {
  Query q(
      "SELECT CASE WHEN indisvalid THEN 'valid' ELSE 'invalid' END AS s FROM pg_index WHERE indexrelid = "
      "to_regclass($1)");
  q.bind("public." + std::string(name));
  auto rows = pool.fetch(q);
  EXPECT_TRUE(rows.ok());
  if (!rows.ok() || rows->empty()) return "absent";
  return *(*rows)[0].text("s");
}

// Whether the function of the short search index exists.
bool pieces_function(DbPool& pool) {
  auto rows = pool.fetch(Query("SELECT to_regprocedure('clip_search_pieces(text, text)') IS NOT NULL AS f"));
  EXPECT_TRUE(rows.ok());
  return rows.ok() && !rows->empty() && *(*rows)[0].boolean("f");
}

TEST(SearchIndex, TheListPinShortSearchAndTagIndexesComeWithTheSchemaOrLateForAnOlderDatabase) {
  TestDatabase db;
  ASSERT_TRUE(db.ok());
  auto pool = open(db.url());
  const std::vector<std::string_view> names{kListIndexName, kPinnedIndexName, kShortSearchIndexName, kTagIndexName};
  for (const auto name : names) EXPECT_EQ(state_of(*pool, name), "valid") << name;
  EXPECT_TRUE(pieces_function(*pool));
  // A database made before them: no such indexes, no function.
  db.exec("DROP INDEX " + std::string(kListIndexName) + ", " + std::string(kPinnedIndexName) + ", " +
          std::string(kTagIndexName));
  db.exec("DROP FUNCTION clip_search_pieces(text, text) CASCADE");
  EXPECT_EQ(state_of(*pool, kShortSearchIndexName), "absent");
  db.exec("UPDATE pg_index SET indisvalid = false WHERE indexrelid = '" + std::string(kSearchIndexName) +
          "'::regclass");
  SearchIndexState state{};
  const auto lines = stdout_lines_of([&] { state = ensure_search_index(*pool); });
  EXPECT_EQ(state, SearchIndexState::built);
  for (const auto name : {kListIndexName, kPinnedIndexName, kSearchIndexName, kShortSearchIndexName, kTagIndexName}) {
    EXPECT_EQ(state_of(*pool, name), "valid") << name;
  }
  EXPECT_TRUE(pieces_function(*pool));
  EXPECT_EQ(lines, (Lines{"🔎 Building the clip index idx_clipboard_org_created_at...",
                          "✅ Clip index idx_clipboard_org_created_at ready",
                          "🔎 Building the clip index idx_clipboard_org_pinned...",
                          "✅ Clip index idx_clipboard_org_pinned ready",
                          "🔎 Building the clip index idx_clipboard_org_content_trgm...",
                          "✅ Clip index idx_clipboard_org_content_trgm ready",
                          "🔎 Building the clip index idx_clipboard_org_short_pieces...",
                          "✅ Clip index idx_clipboard_org_short_pieces ready",
                          "🔎 Building the clip index idx_clipboard_org_tag_names...",
                          "✅ Clip index idx_clipboard_org_tag_names ready"}));
  // An invalid leftover of an interrupted build is replaced too.
  db.exec("UPDATE pg_index SET indisvalid = false WHERE indexrelid = '" + std::string(kShortSearchIndexName) +
          "'::regclass");
  (void)stdout_lines_of([&] { state = ensure_search_index(*pool); });
  EXPECT_EQ(state, SearchIndexState::built);
  EXPECT_EQ(state_of(*pool, kShortSearchIndexName), "valid");
}

// A database holding the tag index of an older reading of the tags text gets
// the index of the current one, and the older one, which no statement uses any
// more, is dropped.
TEST(SearchIndex, AnOlderTagIndexIsReplacedByTheOneOfTheCurrentReading) {
  TestDatabase db;
  ASSERT_TRUE(db.ok());
  auto pool = open(db.url());
  EXPECT_EQ(state_of(*pool, kTagIndexName), "valid");
  db.exec("DROP INDEX " + std::string(kTagIndexName));
  for (const auto old : kOldTagIndexNames) {
    db.exec("CREATE INDEX " + std::string(old) +
            " ON clipboard_entries USING gin (organization_id, (CASE WHEN tags ~ '^\\[' THEN tags::jsonb END))");
    EXPECT_EQ(state_of(*pool, old), "valid") << old;
  }
  SearchIndexState state{};
  const auto lines = stdout_lines_of([&] { state = ensure_search_index(*pool); });
  EXPECT_EQ(state, SearchIndexState::built);
  EXPECT_EQ(lines, (Lines{"🔎 Building the clip index idx_clipboard_org_tag_names...",
                          "✅ Clip index idx_clipboard_org_tag_names ready"}));
  EXPECT_EQ(state_of(*pool, kTagIndexName), "valid");
  for (const auto old : kOldTagIndexNames) EXPECT_EQ(state_of(*pool, old), "absent") << old;
  (void)stdout_lines_of([&] { state = ensure_search_index(*pool); });
  EXPECT_EQ(state, SearchIndexState::present);
}

// The pieces of each stored long text (its id with each) and whether the change table exists.
std::vector<std::string> long_text_pieces_holding(DbPool& pool, const std::string& piece) {
  Query q("SELECT clip_id::text AS id FROM " + std::string(kLongTextPiecesTable) +
          " WHERE pieces @> ARRAY[$1] ORDER BY clip_id");
  q.bind(piece);
  std::vector<std::string> ids;
  auto rows = pool.fetch(q);
  EXPECT_TRUE(rows.ok()) << rows.error().text();
  if (!rows.ok()) return ids;
  for (std::size_t i = 0; i < rows->size(); ++i) ids.push_back(*(*rows)[i].text("id"));
  return ids;
}

TEST(SearchIndex, TheTablesBesideTheClipsComeWithTheSchemaOrLateWithTheLongTextsAlreadyStored) {
  TestDatabase db;
  ASSERT_TRUE(db.ok());
  auto pool = open(db.url());
  const auto store = [&](const std::string& text, const std::string& hash) {
    NewClipboardEntry e;
    e.content = text;
    e.content_type = "text";
    e.content_hash = hash;
    e.source_app = "a";
    e.source_window = "w";
    e.organization_id = "org";
    auto stored = save_clipboard_entry(*pool, e);
    EXPECT_TRUE(stored.ok());
    return stored.ok() ? std::to_string(stored->id) : std::string();
  };
  const std::string long_text(kLongTextBytes, 'x');
  const auto first = store(long_text + " zq", "h1");
  store("short zq", "h2");
  EXPECT_EQ(long_text_pieces_holding(*pool, "zq"), (std::vector<std::string>{first}));
  EXPECT_EQ(long_text_pieces_holding(*pool, "x"), (std::vector<std::string>{first}));

  // A database made before them: no tables, triggers or functions; a long text stored meanwhile.
  db.exec("DROP TABLE " + std::string(kLongTextPiecesTable) + ", " + std::string(kClipChangesTable));
  db.exec(
      "DROP FUNCTION clip_long_text_pieces_keep, clip_long_text_holds, clip_text_pieces, clip_changes_note CASCADE");
  db.exec("DROP SEQUENCE clip_change_numbers");
  const auto second = store("Zq " + long_text, "h3");
  SearchIndexState state{};
  const auto lines = stdout_lines_of([&] { state = ensure_search_index(*pool); });
  EXPECT_EQ(state, SearchIndexState::built);
  EXPECT_EQ(lines,
            (Lines{"🔎 Making the clip table clip_long_text_pieces...", "✅ Clip table clip_long_text_pieces ready",
                   "🔎 Making the clip table clip_changes...", "✅ Clip table clip_changes ready"}));
  EXPECT_EQ(long_text_pieces_holding(*pool, "zq"), (std::vector<std::string>{first, second}));
  // From now on each new long text, and each long text given a new text, gets its pieces.
  const auto third = store(long_text + "ab", "h4");
  db.exec("UPDATE clipboard_entries SET content = 'zq' || content WHERE id = " + third);
  EXPECT_EQ(long_text_pieces_holding(*pool, "zq"), (std::vector<std::string>{first, second, third}));
  db.exec("UPDATE clipboard_entries SET content = repeat('y', 100001) WHERE id = " + first);
  EXPECT_EQ(long_text_pieces_holding(*pool, "zq"), (std::vector<std::string>{second, third}));
  db.exec("DELETE FROM clipboard_entries WHERE id = " + second);
  EXPECT_EQ(long_text_pieces_holding(*pool, "zq"), (std::vector<std::string>{third}));
  // Present: nothing is made again.
  (void)stdout_lines_of([&] { state = ensure_search_index(*pool); });
  EXPECT_EQ(state, SearchIndexState::present);
}

TEST(SearchIndex, ARoleWithoutCreateOnTheDatabaseWarnsOnceAndSearchesTheSame) {
  TestDatabase db;
  ASSERT_TRUE(db.ok());
  const std::string role = "limited_" + db.name();
  db.exec("CREATE ROLE " + role + " LOGIN PASSWORD 'limited-pw'");
  db.exec("GRANT CREATE, USAGE ON SCHEMA public TO " + role);
  const auto at = db.url().find("://");
  const auto user_end = db.url().find('@');
  const std::string url = db.url().substr(0, at + 3) + role + ":limited-pw" + db.url().substr(user_end);

  std::string err;
  auto pool = open(url, &err);
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(err,
            "⚠️ Clip search index not created, search runs without it: error returned from database: permission "
            "denied to create extension \"pg_trgm\"\n");
  auto present = probe_schema(*pool);
  ASSERT_TRUE(present.ok());
  EXPECT_TRUE(*present);
  EXPECT_EQ(index_state(*pool), "absent");
  EXPECT_EQ(state_of(*pool, kShortSearchIndexName), "absent");
  EXPECT_EQ(state_of(*pool, kTagIndexName), "absent");
  EXPECT_FALSE(pieces_function(*pool));

  NewClipboardEntry e;
  e.content = "Café 50% off";
  e.content_type = "text";
  e.content_hash = "h1";
  e.source_app = "a";
  e.source_window = "w";
  e.organization_id = "org";
  ASSERT_TRUE(save_clipboard_entry(*pool, e).ok());
  Query q("SELECT count(*) AS n FROM clipboard_entries WHERE organization_id = 'org' AND content ILIKE $1");
  q.bind("%CAFÉ 50\\%%");
  EXPECT_EQ(*(*pool->fetch(q))[0].int64("n"), 1);

  // The background step on such a database warns and leaves it as it is.
  ::testing::internal::CaptureStderr();
  SearchIndexState state{};
  (void)stdout_lines_of([&] { state = ensure_search_index(*pool); });
  const std::string warned = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(state, SearchIndexState::refused);
  EXPECT_EQ(warned,
            "⚠️ Clip search index not created, search runs without it: error returned from database: permission "
            "denied to create extension \"pg_trgm\"\n");
  EXPECT_FALSE(pieces_function(*pool));
  pool.reset();
  db.exec("DROP OWNED BY " + role);
  db.exec("DROP ROLE " + role);
}

}  // namespace
}  // namespace korvanta::db
