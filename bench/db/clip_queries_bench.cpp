// Loads 1,000,000 clips over 10 organizations into a fresh database and prints
// the server's execution time and plan of the newest-100 list and of the upsert.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "korvanta/clips/clip_commands.hpp"
#include "korvanta/db/clip_repository.hpp"
#include "korvanta/db/database.hpp"
#include "korvanta/testing/test_database.hpp"
#include "bench_support.hpp"

using namespace korvanta;
using namespace korvanta::db;
using namespace korvanta::bench;

namespace {

constexpr int kRows = 1'000'000;
constexpr int kOrganizations = 10;
constexpr int kRuns = 50;

void report(const char* name, const std::vector<double>& server_ms, const std::vector<double>& client_ms,
            const std::string& plan) {
  const auto s = stats(server_ms);
  const auto c = stats(client_ms);
  std::printf("%s\n  server execution time (ms, %d runs): median %.3f  p95 %.3f  worst %.3f\n", name, kRuns, s.median,
              s.p95, s.worst);
  std::printf("  round trip through DbPool (ms):      median %.3f  p95 %.3f  worst %.3f\n", c.median, c.p95, c.worst);
  std::printf("  plan of the last run:\n%s\n", plan.c_str());
}

}  // namespace

int main() {
  korvanta::testing::TestDatabase db;
  if (!db.ok()) die("no test database (KORVANTA_TEST_PG_URL)");
  auto pool = must(init_database_at(db.url()), "init_database");

  const auto load_start = std::chrono::steady_clock::now();
  // Server-side generation keeps the load to one statement; created_at spreads over a year.
  must(pool->execute(
           Query("INSERT INTO clipboard_entries (content, content_type, content_hash, source_app, source_window,"
                 " timestamp, created_at, organization_id) "
                 "SELECT 'clip text number ' || g, 'text', md5(g::text), 'Editor', 'notes - Editor',"
                 " now() - (g || ' seconds')::interval / 32, now() - (g || ' seconds')::interval / 32,"
                 " 'org_' || (g % " +
                 std::to_string(kOrganizations) +
                 ") "
                 "FROM generate_series(1, " +
                 std::to_string(kRows) + ") AS g")),
       "bulk load");
  must(pool->execute(Query("VACUUM ANALYZE clipboard_entries")), "analyze");
  const double load_s = seconds_since(load_start);
  std::printf("Loaded %d clips over %d organizations in %.1f s\n\n", kRows, kOrganizations, load_s);

  // A small organization whose clips are all older than everyone else's: the
  // worst case for a list that walks the created_at index and filters.
  must(pool->execute(Query(
           "INSERT INTO clipboard_entries (content, content_type, content_hash, source_app, source_window,"
           " timestamp, created_at, organization_id) "
           "SELECT 'old clip ' || g, 'text', md5('small' || g), 'Editor', 'w', now() - interval '2 years',"
           " now() - interval '2 years' - (g || ' seconds')::interval, 'org_small' FROM generate_series(1, 150) g")),
       "small organization");
  must(pool->execute(Query("ANALYZE clipboard_entries")), "analyze");

  // Five pinned clips of every organization, all older than its newest 100.
  must(pool->execute(Query("UPDATE clipboard_entries SET is_pinned = true WHERE id BETWEEN 500001 AND 500050")),
       "pins");
  must(pool->execute(Query("ANALYZE clipboard_entries")), "analyze");

  // Newest 100 of one organization, as get_my_entries answers it, and with the
  // pinned clips older than those, as the clip list asks every 3 s.
  for (const bool with_pinned : {false, true}) {
    for (const bool small : {false, true}) {
      std::vector<double> server, client;
      std::string plan;
      const std::size_t expected = with_pinned && !small ? 105 : 100;
      for (int i = 0; i < kRuns; ++i) {
        const auto q = clips::my_entries_query(
            small ? std::string("org_small") : std::string("org_") + std::to_string(i % kOrganizations), 100,
            with_pinned);
        const auto t0 = std::chrono::steady_clock::now();
        auto rows = must(pool->fetch(q), "list");
        auto entries = must(clipboard_entries_from_rows(rows), "decode");
        client.push_back(ms_since(t0));
        if (entries.size() != expected) die("list returned " + std::to_string(entries.size()) + " rows");
        auto [p, ms] = explain(*pool, q);
        server.push_back(ms);
        plan = p;
      }
      const std::string name = small ? "Newest-100 list of a small organization (150 clips, all older than the rest)"
                                     : "Newest-100 list (get_my_entries), organizations of 100,000 clips";
      report((name + (with_pinned ? ", with the older pinned clips" : "")).c_str(), server, client, plan);
    }
  }

  // The capture upsert: a new clip, then the same content again (conflict path).
  for (const bool conflict : {false, true}) {
    std::vector<double> server, client;
    std::string plan;
    for (int i = 0; i < kRuns; ++i) {
      NewClipboardEntry e;
      e.content = "bench clip " + std::to_string(i);
      e.content_type = "text";
      e.content_hash = conflict ? "bench-existing" : "bench-new-" + std::to_string(i);
      e.source_app = "Editor";
      e.source_window = "bench";
      e.timestamp = UtcDateTime::now();
      e.organization_id = "org_3";
      const auto t0 = std::chrono::steady_clock::now();
      (void)must(save_clipboard_entry(*pool, e), "upsert");
      client.push_back(ms_since(t0));
      // EXPLAIN ANALYZE runs the statement: a new clip is explained under a hash of its own.
      NewClipboardEntry explained = e;
      if (!conflict) explained.content_hash += "-explain";
      auto [p, ms] = explain(*pool, save_clipboard_entry_query(explained));
      server.push_back(ms);
      plan = p;
    }
    report(conflict ? "Upsert of an existing clip (conflict, refresh)" : "Upsert of a new clip (insert)", server,
           client, plan);
  }
  return 0;
}
