// Many writers storing clips of one organization at once, each on a connection
// of its own, as capture stores them: statements per second and each
// statement's time, with the change counts kept (the program), without any
// change bookkeeping (its triggers disabled), and with the one number per
// organization an earlier build kept (every writer updating the same row).
//   BENCH_SECONDS  how long each run stores (default 5)
//   BENCH_ROUNDS   how often each setting is run, in turns (default 5)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "korvanta/db/clip_repository.hpp"
#include "korvanta/db/clip_side_tables.hpp"
#include "korvanta/db/database.hpp"
#include "korvanta/testing/test_database.hpp"

using namespace korvanta;
using namespace korvanta::bench;
using namespace korvanta::db;

namespace {

const char* const kCountTriggers[] = {"clip_change_counted_insert", "clip_change_counted_update",
                                      "clip_change_counted_delete", "clip_change_counted_truncate"};

// The earlier build's bookkeeping: one row per organization, a new number from
// one sequence at every statement.
const char* const kEarlier[] = {
    "CREATE SEQUENCE IF NOT EXISTS bench_change_numbers",
    "CREATE TABLE IF NOT EXISTS bench_changes (organization_id TEXT PRIMARY KEY, change BIGINT NOT NULL)",
    "CREATE OR REPLACE FUNCTION bench_changes_note() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
    "INSERT INTO bench_changes (organization_id, change) SELECT o, nextval('bench_change_numbers') FROM "
    "(SELECT DISTINCT organization_id AS o FROM added WHERE organization_id IS NOT NULL ORDER BY 1) c "
    "ON CONFLICT (organization_id) DO UPDATE SET change = EXCLUDED.change; RETURN NULL; END $$",
    "CREATE TRIGGER bench_changes_inserted AFTER INSERT ON clipboard_entries REFERENCING NEW TABLE AS added "
    "FOR EACH STATEMENT EXECUTE FUNCTION bench_changes_note()",
};

enum class Setting { counts, none, earlier };

const char* name_of(Setting s) {
  switch (s) {
    case Setting::counts:
      return "change counts (this build)";
    case Setting::none:
      return "no change bookkeeping";
    case Setting::earlier:
      return "one number per organization";
  }
  return "";
}

void set_up(DbPool& pool, Setting s) {
  for (const char* trigger : kCountTriggers) {
    const std::string how = s == Setting::counts ? "ENABLE" : "DISABLE";
    must(pool.execute(Query("ALTER TABLE clipboard_entries " + how + " TRIGGER " + trigger)), "toggle a trigger");
  }
  must(pool.execute(Query("DROP TRIGGER IF EXISTS bench_changes_inserted ON clipboard_entries")), "drop");
  if (s == Setting::earlier) {
    for (const char* sql : kEarlier) must(pool.execute(Query(sql)), "the earlier bookkeeping");
  }
  must(pool.execute(Query("TRUNCATE clipboard_entries CASCADE")), "empty the clips");
  must(pool.execute(Query("VACUUM ANALYZE")), "vacuum");
}

struct Run {
  double per_second;
  Stats ms;
};

Run store_at_once(const std::string& url, int writers, double seconds, int round) {
  PoolOptions options;
  options.max_connections = static_cast<std::size_t>(writers);
  auto pool = must(DbPool::connect(url, options), "connect");
  // Every connection open before the clock starts.
  {
    std::vector<PooledConnection> held;
    for (int i = 0; i < writers; ++i) held.push_back(must(pool->acquire(), "open a connection"));
  }
  std::atomic<bool> go{false};
  std::atomic<bool> end{false};
  std::vector<std::vector<double>> times(static_cast<std::size_t>(writers));
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w) {
    threads.emplace_back([&, w] {
      while (!go.load()) std::this_thread::yield();
      NewClipboardEntry e;
      e.content_type = "text";
      e.source_app = "bench";
      e.source_window = "writers";
      e.organization_id = "org_writers";
      for (long i = 0; !end.load(); ++i) {
        e.content = "clip " + std::to_string(round) + "/" + std::to_string(w) + "/" + std::to_string(i) +
                    " copied from a page of text";
        e.content_hash = "h" + std::to_string(round) + "-" + std::to_string(w) + "-" + std::to_string(i);
        const auto t0 = std::chrono::steady_clock::now();
        (void)must(store_clipboard_entry(*pool, e), "store a clip");
        times[static_cast<std::size_t>(w)].push_back(ms_since(t0));
      }
    });
  }
  const auto start = std::chrono::steady_clock::now();
  go.store(true);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  end.store(true);
  for (auto& t : threads) t.join();
  const double elapsed = seconds_since(start);
  std::vector<double> all;
  for (const auto& v : times) all.insert(all.end(), v.begin(), v.end());
  return {static_cast<double>(all.size()) / elapsed, stats(all)};
}

}  // namespace

int main() {
  testing::TestDatabase db;
  if (!db.ok()) die("no test database (KORVANTA_TEST_PG_URL)");
  auto pool = must(init_database_at(db.url()), "init_database");
  const double seconds = std::getenv("BENCH_SECONDS") ? std::atof(std::getenv("BENCH_SECONDS")) : 5.0;
  const int rounds = std::getenv("BENCH_ROUNDS") ? std::atoi(std::getenv("BENCH_ROUNDS")) : 5;
  std::printf("Writers of one organization storing clips, %.0f s a run, %d rounds in turns\n", seconds, rounds);
  for (const int writers : {8, 32}) {
    // Each round runs the settings back to back, so its ratios see about the same load of the machine.
    std::vector<double> counts_ratio, earlier_ratio;
    for (int round = 0; round < rounds; ++round) {
      double per_second[3] = {0, 0, 0};
      for (const Setting s : {Setting::none, Setting::counts, Setting::earlier}) {
        set_up(*pool, s);
        const Run r = store_at_once(db.url(), writers, seconds, round);
        std::printf("  %2d writers, %-30s %7.0f statements/s  median %6.2f ms  p95 %6.2f ms  worst %7.2f ms\n", writers,
                    name_of(s), r.per_second, r.ms.median, r.ms.p95, r.ms.worst);
        std::fflush(stdout);
        per_second[static_cast<int>(s)] = r.per_second;
      }
      counts_ratio.push_back(100.0 * per_second[0] / per_second[1]);
      earlier_ratio.push_back(100.0 * per_second[2] / per_second[1]);
    }
    const Stats counts = stats(counts_ratio);
    const Stats earlier = stats(earlier_ratio);
    std::printf(
        "  %2d writers, against no bookkeeping in the same round: change counts median %.1f %% (lowest %.1f %%), one "
        "number per organization median %.1f %%\n",
        writers, counts.median, *std::min_element(counts_ratio.begin(), counts_ratio.end()), earlier.median);
  }
  // The read of an unchanged poll over the counts the runs above left (one row per writer's slot).
  std::vector<double> ms;
  for (int i = 0; i < 50; ++i) ms.push_back(explain(*pool, clip_change_query("org_writers")).second);
  const Stats read = stats(ms);
  std::printf(
      "The change read (clip_change_query) after the runs, 50 reads: median %.3f ms, p95 %.3f ms, worst %.3f ms\n",
      read.median, read.p95, read.worst);
  set_up(*pool, Setting::counts);
  return 0;
}
