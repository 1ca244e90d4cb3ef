// The trigram search index: made with the first-run schema, built in the
// background for older databases, and optional for a database that refuses it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "clip_commands_fixture.hpp"
#include "korvanta/clips/clip_commands.hpp"
#include "korvanta/db/clip_repository.hpp"
#include "korvanta/db/clip_side_tables.hpp"
#include "korvanta/db/database.hpp"
#include "korvanta/db/long_text_pieces.hpp"
#include "korvanta/db/search_index.hpp"
#include "korvanta/testing/capture_output.hpp"
#include "korvanta/testing/test_database.hpp"
#include "korvanta/util/json.hpp"

namespace korvanta::db {
namespace {

using korvanta::testing::stdout_lines_of;
using korvanta::testing::TestDatabase;
using Lines = std::vector<std::string>;

// "valid", "invalid" or "absent".
std::string index_state(DbPool& pool) {
  Query q(
      "SELECT CASE WHEN indisvalid THEN 'valid' ELSE 'invalid' END AS s FROM pg_index WHERE indexrelid = "
      "to_regclass($1)");
  q.bind("public." + std::string(kSearchIndexName));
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
  const auto oid_of_index = [&](DbPool& p) {
    Query q("SELECT to_regclass($1)::oid::text AS o");
    q.bind(std::string(kSearchIndexName));
    return *(*p.fetch(q))[0].text("o");
  };
  const std::string oid = oid_of_index(*pool);
  // The next start: the background step finds it and does nothing.
  auto again = open(db.url());
  Lines lines;
  SearchIndexState state{};
  lines = stdout_lines_of([&] { state = ensure_search_index(*again); });
  EXPECT_EQ(state, SearchIndexState::present);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(oid_of_index(*again), oid);
}

TEST(SearchIndex, OlderDatabasesGetItInTheBackgroundReplacingAnInvalidLeftover) {
  TestDatabase db;
  ASSERT_TRUE(db.ok());
  auto pool = open(db.url());
  db.exec("DROP INDEX " + std::string(kSearchIndexName));
  EXPECT_EQ(index_state(*pool), "absent");
  SearchIndexState state{};
  (void)stdout_lines_of([&] { state = ensure_search_index(*pool); });
  EXPECT_EQ(state, SearchIndexState::built);
  EXPECT_EQ(index_state(*pool), "valid");

  db.exec("UPDATE pg_index SET indisvalid = false WHERE indexrelid = '" + std::string(kSearchIndexName) +
          "'::regclass");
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
  const std::vector<std::string_view> names{kListIndexName, kPinnedIndexName, kLongTextsIndexName,
                                            kShortSearchIndexName, kTagIndexName};
  for (const auto name : names) EXPECT_EQ(state_of(*pool, name), "valid") << name;
  EXPECT_TRUE(pieces_function(*pool));
  // A database made before them: no such indexes, no function.
  db.exec("DROP INDEX " + std::string(kListIndexName) + ", " + std::string(kPinnedIndexName) + ", " +
          std::string(kLongTextsIndexName) + ", " + std::string(kTagIndexName));
  db.exec("DROP FUNCTION clip_search_pieces(text, text) CASCADE");
  EXPECT_EQ(state_of(*pool, kShortSearchIndexName), "absent");
  db.exec("UPDATE pg_index SET indisvalid = false WHERE indexrelid = '" + std::string(kSearchIndexName) +
          "'::regclass");
  SearchIndexState state{};
  const auto lines = stdout_lines_of([&] { state = ensure_search_index(*pool); });
  EXPECT_EQ(state, SearchIndexState::built);
  for (const auto name : {kListIndexName, kPinnedIndexName, kSearchIndexName, kLongTextsIndexName,
                          kShortSearchIndexName, kTagIndexName}) {
    EXPECT_EQ(state_of(*pool, name), "valid") << name;
  }
  EXPECT_TRUE(pieces_function(*pool));
  EXPECT_EQ(
      lines,
      (Lines{"🔎 Building the clip index idx_clipboard_org_created_at...",
             "✅ Clip index idx_clipboard_org_created_at ready", "🔎 Building the clip index idx_clipboard_org_pinned...",
             "✅ Clip index idx_clipboard_org_pinned ready", "🔎 Building the clip index idx_clipboard_org_short_trgm...",
             "✅ Clip index idx_clipboard_org_short_trgm ready",
             "🔎 Building the clip index idx_clipboard_org_long_texts...",
             "✅ Clip index idx_clipboard_org_long_texts ready",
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

// A database holding an index of an older definition (the tag index of an
// older reading of the tags text; the trigram index of every text, long ones
// included) gets the index of the current one, and the older one, which only
// inserts would still pay for, is dropped once that is built.
TEST(SearchIndex, AnOlderIndexIsReplacedByTheOneOfTheCurrentDefinition) {
  struct Case {
    std::string_view name;
    std::vector<std::string_view> old_names;
    std::string old_definition;
  };
  const std::vector<Case> cases{
      {.name = kTagIndexName,
       .old_names = {std::begin(kOldTagIndexNames), std::end(kOldTagIndexNames)},
       .old_definition = "USING gin (organization_id, (CASE WHEN tags ~ '^\\[' THEN tags::jsonb END))"},
      {.name = kSearchIndexName,
       .old_names = {std::begin(kOldSearchIndexNames), std::end(kOldSearchIndexNames)},
       .old_definition = "USING gin (organization_id, content gin_trgm_ops)"},
  };
  for (const auto& c : cases) {
    TestDatabase db;
    ASSERT_TRUE(db.ok());
    auto pool = open(db.url());
    EXPECT_EQ(state_of(*pool, c.name), "valid") << c.name;
    db.exec("DROP INDEX " + std::string(c.name));
    for (const auto old : c.old_names) {
      db.exec("CREATE INDEX " + std::string(old) + " ON clipboard_entries " + c.old_definition);
      EXPECT_EQ(state_of(*pool, old), "valid") << old;
    }
    SearchIndexState state{};
    const auto lines = stdout_lines_of([&] { state = ensure_search_index(*pool); });
    EXPECT_EQ(state, SearchIndexState::built) << c.name;
    EXPECT_EQ(lines, (Lines{"🔎 Building the clip index " + std::string(c.name) + "...",
                            "✅ Clip index " + std::string(c.name) + " ready"}));
    EXPECT_EQ(state_of(*pool, c.name), "valid") << c.name;
    for (const auto old : c.old_names) EXPECT_EQ(state_of(*pool, old), "absent") << old;
    (void)stdout_lines_of([&] { state = ensure_search_index(*pool); });
    EXPECT_EQ(state, SearchIndexState::present) << c.name;
  }
}

// The long texts whose kept pieces hold the piece, by id.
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

std::string one_text(DbPool& pool, const std::string& sql) {
  auto rows = pool.fetch(Query("SELECT (" + sql + ")::text AS v"));
  EXPECT_TRUE(rows.ok()) << rows.error().text();
  if (!rows.ok() || rows->empty()) return "";
  auto v = (*rows)[0].optional_text("v");
  return v.ok() && *v ? **v : "NULL";
}

std::string store_text(DbPool& pool, const std::string& text, const std::string& hash,
                       const std::string& organization = "org") {
  NewClipboardEntry e;
  e.content = text;
  e.content_type = "text";
  e.content_hash = hash;
  e.source_app = "a";
  e.source_window = "w";
  e.organization_id = organization;
  auto stored = save_clipboard_entry(pool, e);
  EXPECT_TRUE(stored.ok());
  return stored.ok() ? std::to_string(stored->id) : std::string();
}

void take_pieces(DbPool& pool) {
  auto taken = take_long_text_pieces(pool);
  ASSERT_TRUE(taken.ok()) << taken.error().text();
}

TEST(SearchIndex, TheTablesBesideTheClipsComeWithTheSchemaOrLateWithTheLongTextsAlreadyStored) {
  TestDatabase db;
  ASSERT_TRUE(db.ok());
  auto pool = open(db.url());
  const auto store = [&](const std::string& text, const std::string& hash) { return store_text(*pool, text, hash); };
  const std::string long_text(kLongTextBytes, 'x');
  const auto first = store(long_text + " zq", "h1");
  store("short zq", "h2");
  take_pieces(*pool);
  EXPECT_EQ(long_text_pieces_holding(*pool, "zq"), (std::vector<std::string>{first}));
  EXPECT_EQ(long_text_pieces_holding(*pool, "x"), (std::vector<std::string>{first}));

  // A database made before them: no tables, triggers or functions; a long text stored meanwhile.
  db.exec("DROP TABLE " + std::string(kLongTextPiecesTable) + ", " + std::string(kLongTextQueueTable) + ", " +
          std::string(kClipChangesTable) + ", " + std::string(kSideTablesFormTable));
  db.exec(
      "DROP FUNCTION clip_long_text_queue_stored, clip_long_text_queue_changed, clip_long_text_like, "
      "clip_long_text_pieces_of, clip_text_pieces, clip_change_count CASCADE");
  const auto second = store("Zq " + long_text, "h3");
  SearchIndexState state{};
  const auto lines = stdout_lines_of([&] { state = ensure_search_index(*pool); });
  EXPECT_EQ(state, SearchIndexState::built);
  EXPECT_EQ(lines, (Lines{"🔎 Bringing the clip search tables up to date...", "✅ Clip search tables ready"}));
  take_pieces(*pool);
  EXPECT_EQ(long_text_pieces_holding(*pool, "zq"), (std::vector<std::string>{first, second}));
  // From now on each new long text, and each long text given a new text, gets its pieces.
  const auto third = store(long_text + "ab", "h4");
  db.exec("UPDATE clipboard_entries SET content = 'zq' || content WHERE id = " + third);
  take_pieces(*pool);
  EXPECT_EQ(long_text_pieces_holding(*pool, "zq"), (std::vector<std::string>{first, second, third}));
  db.exec("UPDATE clipboard_entries SET content = repeat('y', 100001) WHERE id = " + first);
  take_pieces(*pool);
  EXPECT_EQ(long_text_pieces_holding(*pool, "zq"), (std::vector<std::string>{second, third}));
  db.exec("DELETE FROM clipboard_entries WHERE id = " + second);
  EXPECT_EQ(long_text_pieces_holding(*pool, "zq"), (std::vector<std::string>{third}));
  // Present: nothing is made again.
  (void)stdout_lines_of([&] { state = ensure_search_index(*pool); });
  EXPECT_EQ(state, SearchIndexState::present);
}

// About `bytes` of words of random letters: far more distinct trigrams than a
// page of the index holds.
std::string random_words(std::size_t bytes) {
  std::string text;
  std::uint32_t state = 2024;
  while (text.size() < bytes) {
    state = state * 1103515245U + 12345U;
    text += static_cast<char>((state >> 16) % 5 == 0 ? ' ' : 'a' + (state >> 16) % 26);
  }
  return text;
}

// The statement storing a long text leaves the trigram index alone: it holds
// the texts of at most kLongTextBytes only (an index of every text grows by
// the long text's trigrams).
TEST(SearchIndex, StoringALongTextLeavesTheTrigramIndexAlone) {
  TestDatabase db;
  ASSERT_TRUE(db.ok());
  auto pool = open(db.url());
  db.exec("CREATE INDEX every_text_trgm ON clipboard_entries USING gin (organization_id, content gin_trgm_ops)");
  const auto size = [&](std::string_view index) {
    return one_text(*pool, "SELECT pg_relation_size('" + std::string(index) + "')");
  };
  const auto trigram_index = size(kSearchIndexName);
  const auto every_text = size("every_text_trgm");
  store_text(*pool, random_words(kLongTextBytes + 50'000), "h1");
  EXPECT_EQ(size(kSearchIndexName), trigram_index);
  EXPECT_NE(size("every_text_trgm"), every_text);
  // The short texts are in it, the long one is not.
  store_text(*pool, random_words(kLongTextBytes - 10), "h2");
  EXPECT_NE(size(kSearchIndexName), trigram_index);
}

// PostgreSQL's ILIKE, in a database of a multi-byte encoding, is the
// lower-cased text LIKE the lower-cased pattern: a long text's kept copy
// answers a search as an ILIKE of its text does, by its pieces or by the copy
// alone, for every kind of text and every character a pattern escapes.
TEST(LongTextLike, AnswersAsAnIlikeOfTheTextDoes) {
  TestDatabase db;
  ASSERT_TRUE(db.ok());
  auto pool = open(db.url());
  struct Case {
    std::string text;
    std::vector<std::string> queries;
  };
  const std::vector<Case> cases{
      {"Hello World", {"WORLD", "word", "o w", "O W", "h"}},
      {"Café Crème Ångström", {"CAFÉ", "crÈme", "cafe", "ÅNGSTRÖM", "é c", "É"}},
      {"İstanbul ısı Iğdır", {"istanbul", "İSTANBUL", "ISI", "ı", "i̇", "iğdir", "I"}},
      {"Straße STRASSE", {"STRAßE", "strasse", "ẞ", "ss", "sse s"}},
      {"ΟΔΟΣ ὁδός σοφός", {"οδος", "οδοσ", "ΟΔΟΣ", "Σ", "ς", "ΌΣ"}},
      {"中文字符测试 ＡＢＣ", {"字符", "符字", "ａｂｃ", "ＡＢ", "测"}},
      {R"(50% off_now \path\to)", {"50%", "0% o", "5%", "f_n", "ff_", "_", R"(\p)", R"(\)", "%", "x%", R"(h\T)"}},
  };
  const std::string padding = "\n" + std::string(kLongTextBytes, '-');
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ids.push_back(store_text(*pool, cases[i].text + padding, "h" + std::to_string(i)));
  }
  take_pieces(*pool);
  EXPECT_EQ(one_text(*pool, "SELECT count(*) FROM " + std::string(kLongTextPiecesTable) +
                                " p JOIN clipboard_entries c ON c.id = p.clip_id WHERE p.lowered = lower(c.content)"),
            std::to_string(cases.size()));
  std::set<std::string> answers;
  for (const char* how : {"with its pieces", "by the copy alone"}) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      for (const auto& query : cases[i].queries) {
        Query q(
            "SELECT (content ILIKE $2)::text AS ilike, (lower(content) LIKE lower($2))::text AS lowered, "
            "coalesce(clip_long_text_like(id, $2, $3)::text, 'nothing') AS kept FROM clipboard_entries WHERE id = "
            "$1::bigint");
        q.bind(ids[i]).bind(clips::search_pattern(query)).bind(query);
        auto rows = pool->fetch(q);
        ASSERT_TRUE(rows.ok() && rows->size() == 1) << (rows.ok() ? "" : rows.error().text());
        const auto ilike = *(*rows)[0].text("ilike");
        EXPECT_EQ(*(*rows)[0].text("lowered"), ilike) << cases[i].text << " / " << query;
        EXPECT_EQ(*(*rows)[0].text("kept"), ilike) << how << ": " << cases[i].text << " / " << query;
        answers.insert(ilike);
      }
    }
    db.exec("UPDATE " + std::string(kLongTextPiecesTable) + " SET pieces = NULL");
  }
  EXPECT_EQ(answers, (std::set<std::string>{"false", "true"}));
}

// The triggers on the clips, by name.
std::string clip_triggers(DbPool& pool) {
  return one_text(pool,
                  "SELECT string_agg(tgname, ' ' ORDER BY tgname) FROM pg_trigger WHERE tgrelid = "
                  "'clipboard_entries'::regclass AND NOT tgisinternal");
}

// A database whose side tables an earlier build made (pieces taken inside the
// statement storing the text, one change number per organization), or whose
// form another build recorded with a function of its own, is brought to this
// build's form at the next start, and only then.
TEST(SearchIndex, SideTablesOfAnotherBuildAreMadeAgainAtStart) {
  const std::string today =
      "clip_change_counted_delete clip_change_counted_insert clip_change_counted_truncate "
      "clip_change_counted_update clip_long_text_queued clip_long_text_requeued";
  struct Case {
    std::string what;
    std::vector<std::string> statements;  // turn today's tables into the other build's
  };
  const std::vector<Case> cases{
      {.what = "an earlier build",
       .statements =
           {"DROP FUNCTION clip_long_text_queue_stored, clip_long_text_queue_changed, clip_change_count, "
            "clip_long_text_pieces_of CASCADE",
            "DROP TABLE clip_long_text_pieces, clip_long_text_queue, clip_change_counts, clip_side_tables_form",
            "CREATE TABLE clip_long_text_pieces (clip_id BIGINT PRIMARY KEY REFERENCES clipboard_entries (id) ON "
            "DELETE CASCADE, pieces TEXT[] NOT NULL)",
            "CREATE OR REPLACE FUNCTION clip_long_text_holds(clip bigint, query text) RETURNS boolean LANGUAGE sql "
            "STABLE COST 1 AS $$ SELECT CASE WHEN NOT pieces && ARRAY[left(lower(query), 2)] THEN false WHEN "
            "char_length(lower(query)) <= 2 THEN true END FROM clip_long_text_pieces WHERE clip_id = clip $$",
            "CREATE FUNCTION clip_long_text_pieces_keep() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN INSERT INTO "
            "clip_long_text_pieces (clip_id, pieces) VALUES (NEW.id, clip_text_pieces(NEW.content)) ON CONFLICT "
            "(clip_id) DO UPDATE SET pieces = EXCLUDED.pieces; RETURN NULL; END $$",
            "CREATE TRIGGER clip_long_text_stored AFTER INSERT ON clipboard_entries FOR EACH ROW WHEN "
            "(octet_length(NEW.content) BETWEEN 100001 AND 32000000 AND NEW.content_type <> 'image') EXECUTE "
            "FUNCTION clip_long_text_pieces_keep()",
            "CREATE SEQUENCE clip_change_numbers",
            "CREATE TABLE clip_changes (organization_id TEXT PRIMARY KEY, change BIGINT NOT NULL)",
            "CREATE FUNCTION clip_changes_note() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN INSERT INTO "
            "clip_changes SELECT DISTINCT organization_id, nextval('clip_change_numbers') FROM added ON CONFLICT "
            "(organization_id) DO UPDATE SET change = EXCLUDED.change; RETURN NULL; END $$",
            "CREATE TRIGGER clip_changes_inserted AFTER INSERT ON clipboard_entries REFERENCING NEW TABLE AS added "
            "FOR EACH STATEMENT EXECUTE FUNCTION clip_changes_note()"}},
      {.what = "another build's form",
       .statements =
           {"CREATE OR REPLACE FUNCTION clip_long_text_like(clip bigint, pattern text, query text) RETURNS boolean "
            "LANGUAGE sql STABLE AS $$ SELECT false $$",
            "UPDATE clip_side_tables_form SET form = 'another build'"}},
  };
  for (const auto& c : cases) {
    TestDatabase db;
    ASSERT_TRUE(db.ok());
    auto pool = open(db.url());
    ASSERT_EQ(clip_triggers(*pool), today);
    for (const auto& sql : c.statements) db.exec(sql);
    const std::string long_text(kLongTextBytes + 1, 'x');
    const auto before = store_text(*pool, long_text + "zq", "h1");

    SearchIndexState state{};
    auto lines = stdout_lines_of([&] { state = ensure_search_index(*pool); });
    EXPECT_EQ(state, SearchIndexState::built) << c.what;
    EXPECT_EQ(lines, (Lines{"🔎 Bringing the clip search tables up to date...", "✅ Clip search tables ready"}))
        << c.what;
    EXPECT_EQ(clip_triggers(*pool), today) << c.what;
    EXPECT_EQ(one_text(*pool,
                       "SELECT to_regclass('clip_changes') IS NULL AND to_regclass('clip_change_numbers') "
                       "IS NULL AND to_regprocedure('clip_changes_note()') IS NULL"),
              "true")
        << c.what;
    // The text stored before is queued (pieces kept without their text are never used); a new one only queued.
    const auto after = store_text(*pool, "zq" + long_text, "h2");
    EXPECT_EQ(one_text(*pool, "SELECT string_agg(clip_id::text, ' ' ORDER BY clip_id) FROM clip_long_text_queue"),
              before + " " + after)
        << c.what;
    EXPECT_EQ(one_text(*pool, "SELECT clip_long_text_like(" + before + ", '%zq%', 'zq')"), "NULL") << c.what;
    take_pieces(*pool);
    EXPECT_EQ(long_text_pieces_holding(*pool, "zq"), (std::vector<std::string>{before, after})) << c.what;
    EXPECT_EQ(one_text(*pool, "SELECT clip_long_text_like(" + before + ", '%zq%', 'zq')"), "true") << c.what;
    EXPECT_EQ(one_text(*pool, "SELECT clip_long_text_like(" + before + ", '%qz%', 'qz')"), "false") << c.what;
    EXPECT_EQ(one_text(*pool, "SELECT to_regprocedure('clip_long_text_holds(bigint, text)') IS NULL"), "true")
        << c.what;
    auto change = pool->fetch(clip_change_query("org"));
    EXPECT_TRUE(change.ok()) << c.what;

    // The next start finds this build's form: one read, nothing made.
    lines = stdout_lines_of([&] { state = ensure_search_index(*pool); });
    EXPECT_EQ(state, SearchIndexState::present) << c.what;
    EXPECT_TRUE(lines.empty()) << c.what;
  }
}

// A database whose long texts have their pieces but no lower-cased copy (kept
// by a build before the copies) gets the copies at the next start: the side
// tables are made again and those texts queued.
TEST(SearchIndex, LongTextsKeptWithoutALowerCasedCopyAreQueuedForItAtStart) {
  TestDatabase db;
  ASSERT_TRUE(db.ok());
  auto pool = open(db.url());
  const auto first = store_text(*pool, "Ünï " + std::string(kLongTextBytes, 'X'), "h1");
  const auto second = store_text(*pool, "Zq " + std::string(kLongTextBytes, 'Y'), "h2");
  take_pieces(*pool);
  const std::string copies = "SELECT string_agg(p.clip_id::text, ' ' ORDER BY p.clip_id) FROM " +
                             std::string(kLongTextPiecesTable) +
                             " p JOIN clipboard_entries c ON c.id = p.clip_id WHERE p.lowered = lower(c.content)";
  EXPECT_EQ(one_text(*pool, copies), first + " " + second);
  db.exec("UPDATE " + std::string(kLongTextPiecesTable) + " SET lowered = NULL");
  db.exec("UPDATE " + std::string(kSideTablesFormTable) + " SET form = 'a build before the copies'");
  SearchIndexState state{};
  (void)stdout_lines_of([&] { state = ensure_search_index(*pool); });
  EXPECT_EQ(state, SearchIndexState::built);
  EXPECT_EQ(one_text(*pool,
                     "SELECT string_agg(clip_id::text, ' ' ORDER BY clip_id) FROM " + std::string(kLongTextQueueTable)),
            first + " " + second);
  take_pieces(*pool);
  EXPECT_EQ(one_text(*pool, copies), first + " " + second);
  EXPECT_EQ(one_text(*pool, "SELECT count(*) FROM " + std::string(kLongTextQueueTable)), "0");
}

// The change of an organization's clips differs after every committed write,
// also when two writers of the organization commit in the other order than
// they wrote, and neither waits for the other.
TEST(ClipChanges, EveryCommitChangesItWhateverTheOrderOfTheWriters) {
  TestDatabase db;
  ASSERT_TRUE(db.ok());
  auto pool = open(db.url());
  const auto a = store_text(*pool, "first", "h1");
  const auto b = store_text(*pool, "second", "h2");
  store_text(*pool, "theirs", "h3", "other-org");
  const auto change = [&] {
    auto rows = pool->fetch(clip_change_query("org"));
    EXPECT_TRUE(rows.ok()) << rows.error().text();
    return rows.ok() && !rows->empty() ? *(*rows)[0].text("change") : std::string();
  };
  const std::string insert =
      "INSERT INTO clipboard_entries (content, content_hash, source_app, source_window, timestamp, organization_id) "
      "VALUES ('new', ";
  struct Case {
    std::string what;
    std::string earlier;  // written first, committed last
    std::string later;
  };
  const std::vector<Case> cases{
      {.what = "inserts",
       .earlier = insert + "'h4', 'a', 'w', now(), 'org')",
       .later = insert + "'h5', 'a', 'w', now(), 'org')"},
      {.what = "updates",
       .earlier = "UPDATE clipboard_entries SET is_pinned = true WHERE id = " + a,
       .later = "UPDATE clipboard_entries SET is_pinned = true WHERE id = " + b},
      {.what = "deletes",
       .earlier = "DELETE FROM clipboard_entries WHERE id = " + a,
       .later = "DELETE FROM clipboard_entries WHERE id = " + b},
  };
  std::vector<std::string> seen{change()};
  const auto differs = [&](const std::string& what) {
    const auto now = change();
    for (const auto& earlier : seen) EXPECT_NE(now, earlier) << what;
    seen.push_back(now);
  };
  for (const auto& c : cases) {
    auto first = pool->acquire();
    auto second = pool->acquire();
    ASSERT_TRUE(first.ok() && second.ok());
    for (auto* conn : {&*first, &*second}) {
      ASSERT_TRUE(conn->execute(Query("BEGIN")).ok());
      // A writer waiting for the other would fail here instead of hanging.
      ASSERT_TRUE(conn->execute(Query("SET LOCAL lock_timeout = '2s'")).ok());
    }
    auto wrote = first->execute(Query(c.earlier));
    ASSERT_TRUE(wrote.ok()) << c.what << ": " << wrote.error().text();
    wrote = second->execute(Query(c.later));
    ASSERT_TRUE(wrote.ok()) << c.what << ": " << wrote.error().text();
    ASSERT_TRUE(second->execute(Query("COMMIT")).ok());
    differs(c.what + ", the later committed");
    ASSERT_TRUE(first->execute(Query("COMMIT")).ok());
    differs(c.what + ", the earlier committed");
  }
  // Another organization's writes leave it, a TRUNCATE changes it.
  store_text(*pool, "theirs too", "h6", "other-org");
  EXPECT_EQ(change(), seen.back());
  db.exec("TRUNCATE clipboard_entries CASCADE");
  differs("truncate");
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

// The program's thread takes what is queued once woken, and each long text
// stored later as the queue's notification comes (it would otherwise look
// again only after an hour), until it is stopped.
TEST(LongTextPiecesThread, TakesWhatIsQueuedOnceWokenUntilStopped) {
  TestDatabase db;
  ASSERT_TRUE(db.ok());
  auto pool = open(db.url());
  const std::string long_text(kLongTextBytes + 1, 'x');
  const auto kept_for = [&](const std::vector<std::string>& ids) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (long_text_pieces_holding(*pool, "zq") != ids && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return long_text_pieces_holding(*pool, "zq");
  };
  const auto first = store_text(*pool, long_text + "zq", "h1");
  LongTextPieces pieces(pool, std::chrono::hours(1));
  pieces.wake();
  EXPECT_EQ(kept_for({first}), (std::vector<std::string>{first}));
  const auto second = store_text(*pool, "zq" + long_text, "h2");
  EXPECT_EQ(kept_for({first, second}), (std::vector<std::string>{first, second}));
  pieces.stop();
  const auto third = store_text(*pool, "zq " + long_text, "h3");
  EXPECT_EQ(one_text(*pool, "SELECT string_agg(clip_id::text, ' ') FROM " + std::string(kLongTextQueueTable)), third);
}

// Short searches through the program's search command, over long texts
// whose pieces are taken after they are stored.
class LongTextSearch : public clips::testing::ClipCommandsTest {
 protected:
  // The ids of the clips found, in order.
  std::vector<std::int64_t> found(const std::string& query) {
    std::vector<std::int64_t> ids;
    for (const auto& e : json::Value::parse(ok("search_entries", json::dump(json::Value{{"query", query}})))) {
      ids.push_back(e["id"].get<std::int64_t>());
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  std::string queued() {
    return scalar("SELECT string_agg(clip_id::text, ' ' ORDER BY clip_id) FROM " + std::string(kLongTextQueueTable));
  }
  // Each kept row as "<id>:<pieces held or none>".
  std::string kept() {
    return scalar(
        "SELECT string_agg(clip_id || ':' || CASE WHEN pieces IS NULL THEN 'none' ELSE 'some' END, ' ' "
        "ORDER BY clip_id) FROM " +
        std::string(kLongTextPiecesTable));
  }
  std::size_t take() {
    auto taken = take_long_text_pieces(*pool_);
    EXPECT_TRUE(taken.ok()) << taken.error().text();
    return taken.ok() ? *taken : 0;
  }
};

// About 180 KB of characters of a large set in no order: almost every pair of
// neighbours differs, too many pieces to be worth keeping.
std::string without_repeats(std::size_t characters) {
  std::string text;
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < characters; ++i) {
    state = state * 1103515245U + 12345U;
    const std::uint32_t cp = 0x4E00 + (state >> 16) % 3000;
    text += static_cast<char>(0xE0 | (cp >> 12));
    text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return text;
}

TEST_F(LongTextSearch, ShortSearchesAreRightBeforeAndAfterThePiecesAreTaken) {
  sign_in("uid-a", "org-a");
  const std::string filler(kLongTextBytes, 'k');
  const auto a = add_clip(filler + " zq", "org-a");
  const auto b = add_clip("zq " + filler, "org-a");
  const auto c = add_clip(without_repeats(60000) + " zq", "org-a");
  const auto d = add_clip("short zq", "org-a");
  const auto e = add_clip(filler + " pz", "org-a");
  add_clip(filler + " zq of org b", "org-b");
  struct Case {
    std::string query;
    std::vector<std::int64_t> found;
  };
  const std::vector<Case> cases{{.query = "zq", .found = {a, b, c, d}}, {.query = "Q", .found = {a, b, c, d}},
                                {.query = "k", .found = {a, b, e}},     {.query = "pz", .found = {e}},
                                {.query = "k z", .found = {a}},         {.query = "qz", .found = {}}};
  const auto check = [&](const std::string& when) {
    for (const auto& one : cases) EXPECT_EQ(found(one.query), one.found) << when << ": " << one.query;
  };
  // Storing only queued the long texts.
  EXPECT_EQ(kept(), "NULL");
  const auto ids = [](std::vector<std::int64_t> v) {
    std::string out;
    for (const auto id : v) out += (out.empty() ? "" : " ") + std::to_string(id);
    return out;
  };
  const std::string org_b = scalar("SELECT max(id) FROM clipboard_entries WHERE organization_id = 'org-b'");
  EXPECT_EQ(queued(), ids({a, b, c, e}) + " " + org_b);
  check("before the pieces");

  EXPECT_EQ(take(), 5U);
  EXPECT_EQ(queued(), "NULL");
  // The text without repeats keeps none, recorded so that it is not taken again.
  EXPECT_EQ(kept(), std::to_string(a) + ":some " + std::to_string(b) + ":some " + std::to_string(c) + ":none " +
                        std::to_string(e) + ":some " + org_b + ":some");
  check("with the pieces");
  EXPECT_EQ(take(), 0U);
}

// Every change of a long text's text leaves its pieces to the new text: edited
// far over any size, to a short text and back to a long one.
TEST_F(LongTextSearch, EditsKeepTheAnswersOfTheCurrentText) {
  sign_in("uid-a", "org-a");
  const auto id = add_clip(std::string(200'000, 'x'), "org-a");
  struct Step {
    std::string what;
    std::string text;
    std::vector<std::string> finding;
    std::vector<std::string> not_finding;
  };
  const std::vector<Step> steps{
      {.what = "stored", .text = "", .finding = {"xx", "X"}, .not_finding = {"yy", "y"}},
      {.what = "edited to 33 MB",
       .text = std::string(33'000'000, 'y'),
       .finding = {"yy", "Y"},
       .not_finding = {"xx", "x"}},
      {.what = "edited short", .text = "short yz", .finding = {"yz", "y"}, .not_finding = {"yy", "xx"}},
      {.what = "edited long again",
       .text = std::string(150'000, 'w') + "xq",
       .finding = {"xq", "ww"},
       .not_finding = {"yz", "yy", "xx"}},
  };
  const std::vector<std::int64_t> the_clip{id};
  const std::vector<std::int64_t> none;
  for (const auto& step : steps) {
    if (!step.text.empty()) {
      ok("update_entry_content",
         "{\"id\":" + std::to_string(id) + ",\"newContent\":" + json::dump(json::Value(step.text)) + "}");
    }
    for (const char* when : {"before its pieces", "with its pieces"}) {
      for (const auto& q : step.finding) EXPECT_EQ(found(q), the_clip) << step.what << ", " << when << ": " << q;
      for (const auto& q : step.not_finding) EXPECT_EQ(found(q), none) << step.what << ", " << when << ": " << q;
      take();
    }
    const bool is_long = step.what != "edited short";
    EXPECT_EQ(kept(), is_long ? std::to_string(id) + ":some" : "NULL") << step.what;
  }
}

}  // namespace
}  // namespace korvanta::db
