// Clip search over 1,000,000 clips of 10 organizations with realistic text
// (a Zipf-skewed vocabulary, 20 B to 10 KB per clip): server time and plan of
// search_entries before and after the program's search index (built by its
// own background step; with --both also a one-column trigram index), the
// program's statement with its limit of 100 beside the two plans it chooses
// between, the index builds, the tag list behind get_tag_stats with 200 tags,
// and the capture upsert (short and long texts) with the index in place.
// `--seed URL` only loads the clips into the database at URL (for looking at
// plans by hand); on such a database `--searches URL` builds the program's
// indexes and runs the limited searches, `--upserts URL [label]` the upserts.
// `--short-queries` alone measures the short searches over one organization of
// 100,000 clips (matches spread old, then 20 texts of 11 MB among them) and the
// unchanged poll beside the full list read.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "korvanta/clips/clip_commands.hpp"
#include "korvanta/db/clip_repository.hpp"
#include "korvanta/db/clip_side_tables.hpp"
#include "korvanta/db/long_text_pieces.hpp"
#include "korvanta/db/database.hpp"
#include "korvanta/db/search_index.hpp"
#include "korvanta/testing/test_database.hpp"
#include "bench_support.hpp"

using namespace korvanta;
using namespace korvanta::db;
using namespace korvanta::bench;

namespace {

constexpr int kRows = 1'000'000;
constexpr int kOrganizations = 10;
constexpr int kBatch = 10'000;
constexpr int kVocabulary = 5000;

// Pronounceable words from letters that the marker words below never use
// (no h, q, v, x, y, z), so a marker matches only where it was put.
std::vector<std::string> vocabulary(std::mt19937& rng) {
  const char* consonants = "bcdfgjklmnprstw";
  const char* vowels = "aeiou";
  std::vector<std::string> words;
  for (int i = 0; i < kVocabulary; ++i) {
    std::string w;
    const int syllables = 1 + static_cast<int>(rng() % 4);
    for (int s = 0; s < syllables; ++s) {
      w += consonants[rng() % 15];
      w += vowels[rng() % 5];
    }
    words.push_back(w);
  }
  return words;
}

struct Marker {
  const char* word;
  int every;  // one clip in `every` of each organization carries it
};
constexpr Marker kRare{"quixotry", 10'000};  // ~10 clips per organization
constexpr Marker kCommon{"harbour", 100};    // ~1 %
constexpr Marker kFrequent{"velvety", 10};   // ~10 %

// Clip g: its organization is g % 10; m = g / 10 numbers the clips of one organization.
std::string clip_text(long g, const std::vector<std::string>& words, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(0, 1);
  // 20 B to 10 KB, most clips short.
  const auto target = static_cast<std::size_t>(20.0 * std::pow(500.0, std::pow(u(rng), 3.0)));
  std::string s;
  const long m = g / kOrganizations;
  for (const Marker& mk : {kRare, kCommon, kFrequent}) {
    if (m % mk.every == 3 % mk.every) s += std::string(mk.word) + " ";
  }
  while (s.size() < target) {
    // Zipf-like: low ranks far more often.
    const auto rank = static_cast<std::size_t>(std::pow(u(rng), 3.0) * kVocabulary);
    s += words[std::min<std::size_t>(rank, kVocabulary - 1)];
    s += ' ';
  }
  if (s.size() > 10'000) s.resize(10'000);
  return s;
}

void load(DbPool& pool) {
  std::mt19937 rng(20261217);
  const auto words = vocabulary(rng);
  const auto t0 = std::chrono::steady_clock::now();
  std::size_t bytes = 0;
  for (long start = 1; start <= kRows; start += kBatch) {
    std::string batch;
    for (long g = start; g < start + kBatch; ++g) {
      if (g != start) batch += '\x1e';
      auto t = clip_text(g, words, rng);
      bytes += t.size();
      batch += t;
    }
    Query q(
        "INSERT INTO clipboard_entries (content, content_type, content_hash, source_app, source_window, timestamp,"
        " created_at, organization_id) "
        "SELECT c, 'text', md5(g::text), 'Editor', 'notes - Editor', now() - g * interval '31 seconds',"
        " now() - g * interval '31 seconds', 'org_' || (g % 10) "
        "FROM unnest(string_to_array($1, chr(30))) WITH ORDINALITY AS t(c, n), LATERAL (SELECT n + $2 - 1 AS g) x");
    q.bind(batch).bind(static_cast<std::int64_t>(start));
    must(pool.execute(q), "load batch");
  }
  must(pool.execute(Query("VACUUM ANALYZE clipboard_entries")), "analyze");
  std::printf("Loaded %d clips (%.0f MB of text, mean %.0f B) over %d organizations in %.1f s\n\n", kRows,
              static_cast<double>(bytes) / 1e6, static_cast<double>(bytes) / kRows, kOrganizations, seconds_since(t0));
}

void report(const std::string& name, const std::vector<double>& ms, const std::string& plan, bool with_plan) {
  const auto s = stats(ms);
  std::printf("%s\n  server time (ms, %zu runs): median %.2f  p95 %.2f  worst %.2f\n", name.c_str(), ms.size(),
              s.median, s.p95, s.worst);
  if (with_plan) std::printf("  plan of the last run:\n%s", plan.c_str());
  std::printf("\n");
}

// The statement search_entries runs, and the two single plans it chooses between.
Query program_search(const std::string& org, const std::string& query) {
  return clips::search_entries_query(org, query, 100, clips::ShortQueries::by_pieces);
}
// The trigram index holds the texts of at most kLongTextBytes (these clips are all shorter): a statement
// tests its expression under its condition.
std::string short_text_holds() {
  return std::string(kShortTextCondition) + " AND " + std::string(kShortText) + " ILIKE $2";
}
Query trigram_only(const std::string& org, const std::string& query) {
  Query q(
      "WITH found AS MATERIALIZED (SELECT id, created_at FROM clipboard_entries WHERE organization_id = $1 AND "
      "content_type <> 'image' AND " +
      short_text_holds() +
      ") SELECT * FROM clipboard_entries WHERE id IN "
      "(SELECT id FROM found ORDER BY created_at DESC LIMIT 100) ORDER BY created_at DESC");
  q.bind(org).bind(clips::search_pattern(query));
  return q;
}
Query walk_only(const std::string& org, const std::string& query) {
  Query q(
      "SELECT * FROM clipboard_entries WHERE organization_id >= $1 AND organization_id <= $1 AND content_type <> "
      "'image' AND content ILIKE $2 ORDER BY organization_id, created_at DESC LIMIT 100");
  q.bind(org).bind(clips::search_pattern(query));
  return q;
}
// What search_entries answered before it had a limit: every match.
Query unlimited(const std::string& org, const std::string& query) {
  Query q("SELECT * FROM clipboard_entries WHERE organization_id = $1 AND " + short_text_holds() +
          " ORDER BY created_at DESC");
  q.bind(org).bind(clips::search_pattern(query));
  return q;
}

using Statement = Query (*)(const std::string&, const std::string&);

// `runs` for most cases, `slow_runs` for the rare two letters (every clip of the organization is read).
void searches(DbPool& pool, const std::string& label, Statement statement, bool with_plans, int runs, int slow_runs) {
  struct Case {
    const char* name;
    std::string query;
    int runs;
  };
  const std::vector<Case> cases{
      {"rare word (~10 clips of the organization)", kRare.word, runs},
      {"common word (~1 %)", kCommon.word, runs},
      {"frequent word (~10 %)", kFrequent.word, runs},
      {"common two letters", "ku", runs},
      {"rare two letters", "qu", slow_runs},
      {"one letter", "e", runs},
  };
  for (const auto& c : cases) {
    std::vector<double> ms;
    std::string plan;
    std::size_t found = 0;
    for (int i = 0; i < c.runs; ++i) {
      const auto q = statement("org_" + std::to_string(i % kOrganizations), c.query);
      auto [p, t] = explain(pool, q);
      ms.push_back(t);
      plan = p;
      if (i == 0) found = must(pool.fetch(q), "search").size();
    }
    report("search_entries " + label + ": " + c.name + " \"" + c.query + "\", " + std::to_string(found) +
               " clips of org_0",
           ms, plan, with_plans);
  }
}

void limited_searches(DbPool& pool) {
  searches(pool, "with the trigram index, no limit (as before)", unlimited, false, 20, 5);
  searches(pool, "limit 100, trigram index then sort only", trigram_only, false, 20, 5);
  searches(pool, "limit 100, newest-first walk only", walk_only, false, 20, 5);
  searches(pool, "limit 100, the program's statement", program_search, true, 50, 10);
}

void build_index(DbPool& pool, const std::string& name, const std::string& sql) {
  const auto t0 = std::chrono::steady_clock::now();
  must(pool.execute(Query(sql)), "index build");
  must(pool.execute(Query("ANALYZE clipboard_entries")), "analyze");
  const auto size = must(pool.fetch(Query("SELECT pg_size_pretty(pg_relation_size('" + name + "')) AS s")), "size");
  std::printf("Index build %s (CREATE INDEX CONCURRENTLY): %.1f s, %s\n  %s\n\n", name.c_str(), seconds_since(t0),
              must(size[0].text("s"), "size").c_str(), sql.c_str());
}

void upserts(DbPool& pool, const std::string& label) {
  for (const bool conflict : {false, true}) {
    std::vector<double> ms;
    std::string plan;
    for (int i = 0; i < 50; ++i) {
      NewClipboardEntry e;
      e.content = "a freshly copied text with a few words, number " + std::to_string(i) + " " + label;
      e.content_type = "text";
      e.content_hash = conflict ? std::string("bench-existing") : "bench-" + label + "-" + std::to_string(i);
      e.source_app = "Editor";
      e.source_window = "bench";
      e.timestamp = UtcDateTime::now();
      e.organization_id = "org_3";
      auto [p, t] = explain(pool, save_clipboard_entry_query(e));
      ms.push_back(t);
      plan = p;
    }
    report(std::string("Upsert ") + (conflict ? "of an existing clip (conflict)" : "of a new clip") + ", " + label, ms,
           plan, false);
  }
}

// Capture inserts of long texts (prose of the benchmark's words), each once.
void long_upserts(DbPool& pool, const std::string& label) {
  std::mt19937 rng(7);
  const auto words = vocabulary(rng);
  std::string prose;
  for (std::size_t k = 0; prose.size() < 60'000'000; ++k) prose += words[(k * 7919 + k / 13) % words.size()] + " ";
  struct Size {
    const char* name;
    std::size_t bytes;
  };
  for (const Size size :
       {Size{"10 KB", 10'000}, Size{"99 KB", 99'000}, Size{"1 MB", 1'000'000}, Size{"60 MB", 60'000'000}}) {
    std::vector<double> ms;
    for (int i = 0; i < 3; ++i) {
      NewClipboardEntry e;
      e.content = prose.substr(static_cast<std::size_t>(i) * 1000, size.bytes);
      e.content_type = "text";
      e.content_hash = std::string("bench-long-") + size.name + "-" + std::to_string(i);
      e.source_app = "Editor";
      e.source_window = "bench";
      e.timestamp = UtcDateTime::now();
      e.organization_id = "org_long_texts";  // none of the searched organizations
      ms.push_back(explain(pool, save_clipboard_entry_query(e)).second);
    }
    report(std::string("Upsert of a new ") + size.name + " text, " + label, ms, "", false);
  }
  must(pool.execute(Query("DELETE FROM clipboard_entries WHERE organization_id = 'org_long_texts'")), "clean up");
}

// The program's search indexes (and the function of the short one), so that
// the clips load without them and its step builds them as for an older database.
void drop_search_indexes(DbPool& pool) {
  for (const auto name : {kSearchIndexName, kLongTextsIndexName}) {
    must(pool.execute(Query("DROP INDEX IF EXISTS " + std::string(name))), "drop index");
  }
  must(pool.execute(Query("DROP FUNCTION IF EXISTS clip_search_pieces(text, text) CASCADE")), "drop index");
}

void tag_stats(DbPool& pool) {
  for (int i = 0; i < 200; ++i) {
    Query q("INSERT INTO tags (organization_id, name, color) VALUES ('org_3', $1, '#123456')");
    q.bind("tag number " + std::to_string(i));
    must(pool.execute(q), "tag");
  }
  must(pool.execute(Query("ANALYZE tags")), "analyze");
  std::vector<double> ms;
  std::string plan;
  for (int i = 0; i < 50; ++i) {
    Query q(
        "SELECT id, organization_id, name, color, created_at, updated_at FROM tags "
        "WHERE organization_id = $1 ORDER BY name ASC");
    q.bind("org_3");
    auto [p, t] = explain(pool, q);
    ms.push_back(t);
    plan = p;
  }
  report("get_tag_stats read (200 tags of the organization)", ms, plan, true);
}

// One organization of 100,000 clips (the mixed load's kind: short texts of a
// few words), 30 % of them holding "xq" but none of the newest 1,500; then 20
// texts of 11 MB among them. The short searches of the program, the unchanged
// poll beside the full list read, and the capture of a long text.
void short_queries(DbPool& pool) {
  constexpr int kClips = 100'000;
  const auto t0 = std::chrono::steady_clock::now();
  must(pool.execute(Query(
           "INSERT INTO clipboard_entries (content, content_type, content_hash, source_app, source_window, timestamp,"
           " created_at, organization_id) "
           "SELECT concat_ws(' ', CASE WHEN g > 1500 AND g % 10 < 3 THEN 'xq' END, "
           "(SELECT string_agg(w[1 + (abs(hashint4(g * 131 + k)) % array_length(w, 1))], ' ') "
           "FROM generate_series(1, 3 + abs(hashint4(g)) % 60) AS k)), 'text', md5('short' || g), 'Editor', 'notes',"
           " now() - g * interval '31 seconds', now() - g * interval '31 seconds', 'org_short' "
           "FROM generate_series(1, " +
           std::to_string(kClips) +
           ") AS g, "
           "(SELECT ARRAY['kato','mera','sulo','tapi','dane','rocu','bilem','fosta','gunar','lipo','wemba','nodu',"
           "'carpe','mitos','pelu','sadik','tonu','bari','kelo','ruma','sipe','dolan','fimo','jaru'] AS w) words")),
       "load short");
  must(pool.execute(Query("VACUUM ANALYZE clipboard_entries")), "analyze");
  std::printf("Loaded %d clips of org_short (30 %% hold \"xq\", none of the newest 1,500) in %.1f s\n\n", kClips,
              seconds_since(t0));
  const auto run = [&](const std::string& name, const std::string& query, int runs) {
    std::vector<double> ms;
    std::string plan;
    for (int i = 0; i < runs; ++i) {
      auto [p, t] = explain(pool, program_search("org_short", query));
      ms.push_back(t);
      plan = p;
    }
    const auto found = must(pool.fetch(program_search("org_short", query)), "search").size();
    // The plan of a search over the goal of 50 ms.
    report("search_entries, limit 100, the program's statement: " + name + " \"" + query + "\", " +
               std::to_string(found) + " clips",
           ms, plan, stats(ms).worst > 50);
  };
  const auto searches_of = [&](const char* label) {
    run(std::string("two-letter query, 30 % of 100,000, none in the newest 1,500") + label, "xq", 30);
    run(std::string("two-letter query in every clip") + label, "ka", 30);
    run(std::string("rare two letters (none)") + label, "qz", 30);
    run(std::string("one letter") + label, "e", 30);
  };
  searches_of("");

  // What an unchanged poll runs beside what a poll after a change reads.
  const auto poll = [&](const std::string& name, const Query& q) {
    std::vector<double> ms;
    for (int i = 0; i < 50; ++i) ms.push_back(explain(pool, q).second);
    report(name, ms, "", false);
  };
  poll("Full list read (get_my_entries, 100 with the pinned: a poll after a change)",
       clips::my_entries_query("org_short", 100, true));
  poll("Unchanged list or search poll (with the version held: the change number alone)",
       clip_change_query("org_short"));

  // 20 texts of 11 MB among them, one in 5,000 clips from the 100th newest on.
  std::mt19937 rng(11);
  const auto words = vocabulary(rng);
  std::string prose;
  for (std::size_t k = 0; prose.size() < 11'000'000; ++k) prose += words[(k * 7919 + k / 13) % words.size()] + " ";
  std::vector<double> insert_ms;
  for (int i = 0; i < 20; ++i) {
    NewClipboardEntry e;
    e.content = std::to_string(i) + " " + prose;
    e.content_type = "text";
    e.content_hash = "bench-11mb-" + std::to_string(i);
    e.source_app = "Editor";
    e.source_window = "bench";
    e.timestamp = UtcDateTime::now();
    e.organization_id = "org_short";
    const auto t = std::chrono::steady_clock::now();
    must(save_clipboard_entry(pool, e), "long text");
    insert_ms.push_back(ms_since(t));
    Query spread(
        "UPDATE clipboard_entries SET created_at = now() - ($1 * 5000 + 100) * interval '31 seconds' "
        "WHERE content_hash = $2");
    spread.bind(static_cast<std::int64_t>(i)).bind(e.content_hash);
    must(pool.execute(spread), "spread");
  }
  must(pool.execute(Query("ANALYZE clipboard_entries")), "analyze");
  report("Capture of an 11 MB text (upsert; its pieces are taken afterwards; client time)", insert_ms, "", false);
  searches_of(", with 20 texts of 11 MB among them, their pieces not yet taken");
  const auto taking = std::chrono::steady_clock::now();
  must(take_long_text_pieces(pool), "take the long texts' pieces");
  std::printf("Pieces of the 20 texts of 11 MB taken afterwards (the program's thread, one at a time): %.1f s\n",
              seconds_since(taking));
  searches_of(", with 20 texts of 11 MB among them");
}

}  // namespace

int main(int argc, char** argv) {
  const bool both = argc > 1 && std::string(argv[1]) == "--both";
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures appear as they come
  if (argc > 1 && std::string(argv[1]) == "--short-queries") {
    korvanta::testing::TestDatabase db;
    if (!db.ok()) die("no test database (KORVANTA_TEST_PG_URL)");
    PoolOptions options;
    options.statement_timeout = std::chrono::minutes(10);
    short_queries(*must(init_database_at(db.url(), options), "init_database"));
    return 0;
  }
  if (argc > 2 && (std::string(argv[1]) == "--seed" || std::string(argv[1]) == "--searches" ||
                   std::string(argv[1]) == "--upserts")) {
    PoolOptions options;
    options.statement_timeout = std::chrono::minutes(10);
    auto pool = must(init_database_at(argv[2], options), "init_database");
    if (std::string(argv[1]) == "--upserts") {
      // On a database loaded by --seed: the capture inserts with the indexes it has.
      const std::string label = argc > 3 ? argv[3] : "as the database is";
      upserts(*pool, label);
      long_upserts(*pool, label);
    } else if (std::string(argv[1]) == "--seed") {
      drop_search_indexes(*pool);
      load(*pool);
    } else {
      // On a database loaded by --seed: the limited searches only.
      (void)ensure_search_index(*pool);
      limited_searches(*pool);
    }
    return 0;
  }
  korvanta::testing::TestDatabase db;
  if (!db.ok()) die("no test database (KORVANTA_TEST_PG_URL)");
  PoolOptions options;
  options.statement_timeout = std::chrono::minutes(10);
  auto pool = must(init_database_at(db.url(), options), "init_database");
  // The first run made the indexes; the "before" figures are without them.
  drop_search_indexes(*pool);
  load(*pool);

  searches(*pool, "without the search indexes, no limit (as before)", unlimited, false, 5, 5);
  upserts(*pool, "without the search index");

  if (both) {
    build_index(*pool, "idx_clipboard_content_trgm",
                "CREATE INDEX CONCURRENTLY idx_clipboard_content_trgm ON clipboard_entries USING gin "
                "(content gin_trgm_ops)");
    searches(*pool, "with a one-column trigram index, no limit", unlimited, true, 50, 10);
    upserts(*pool, "with a one-column trigram index");
    must(pool->execute(Query("DROP INDEX idx_clipboard_content_trgm")), "drop index");
  }

  // The program's own step, as it runs in the background on an older database.
  const auto t0 = std::chrono::steady_clock::now();
  if (ensure_search_index(*pool) != SearchIndexState::built) die("the search index step did not build the index");
  std::printf("Index builds by the program's step (ensure_search_index, CONCURRENTLY): %.1f s\n", seconds_since(t0));
  const auto t1 = std::chrono::steady_clock::now();
  must(pool->execute(Query("ANALYZE clipboard_entries")), "analyze");
  std::printf("ANALYZE with them: %.1f s\n", seconds_since(t1));
  for (const auto name : {kSearchIndexName, kLongTextsIndexName, kShortSearchIndexName}) {
    const auto size = must(pool->fetch(Query("SELECT pg_size_pretty(pg_relation_size('" + std::string(name) +
                                             "')) AS s, pg_get_indexdef('" + std::string(name) + "'::regclass) AS d")),
                           "size");
    std::printf("  %s, %s\n", must(size[0].text("s"), "size").c_str(), must(size[0].text("d"), "def").c_str());
  }
  std::printf("\n");
  limited_searches(*pool);
  upserts(*pool, "with the program's search index");
  long_upserts(*pool, "with the program's search index");

  tag_stats(*pool);
  return 0;
}
