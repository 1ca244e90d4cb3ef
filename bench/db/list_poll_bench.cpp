// The list poll of an idle panel (get_my_entries with the version held, every
// few seconds) when texts of 12, 20 and 20 MB are among the newest 100 clips of
// 10,000: the time of each poll through the command, the server's time and
// buffers of the one statement an unchanged poll runs, and how much of the
// clips the server read for the polls (pg_statio counters of clipboard_entries
// and its TOAST table). Beside it, the full list read as a poll after a change
// and as every poll did before the change number answered it.
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "korvanta/clips/clip_commands.hpp"
#include "korvanta/commands/dispatcher.hpp"
#include "korvanta/db/clip_side_tables.hpp"
#include "korvanta/db/database.hpp"
#include "korvanta/session/user_session.hpp"
#include "korvanta/testing/test_database.hpp"
#include "korvanta/util/json.hpp"

using namespace korvanta;
using namespace korvanta::bench;

namespace {

constexpr int kClips = 10'000;
constexpr int kPolls = 50;
const std::string kOrg = "org_poll";

commands::Reply call(const commands::Dispatcher& d, const std::string& command, const json::Value& args) {
  auto promise = std::make_shared<std::promise<commands::Reply>>();
  auto answer = promise->get_future();
  d.dispatch(commands::Call{"main", command, args, [promise](commands::Reply r) { promise->set_value(std::move(r)); }});
  if (answer.wait_for(std::chrono::minutes(2)) != std::future_status::ready) die(command + " gave no reply");
  auto reply = answer.get();
  if (!reply.ok) die(command + ": " + reply.text);
  return reply;
}

// Blocks of clipboard_entries and of its TOAST table the server read (from its
// cache or the disk), as the statistics hold them now.
struct Reads {
  std::int64_t heap = 0, toast = 0, index = 0;
};
Reads reads(db::DbPool& pool) {
  // A backend reports its counters when idle, at the latest about ten seconds later.
  std::this_thread::sleep_for(std::chrono::seconds(11));
  (void)pool.execute(db::Query("SELECT pg_stat_clear_snapshot()"));
  auto rows = must(pool.fetch(db::Query("SELECT (heap_blks_read + heap_blks_hit)::text AS heap, "
                                        "(coalesce(toast_blks_read, 0) + coalesce(toast_blks_hit, 0))::text AS toast, "
                                        "(coalesce(idx_blks_read, 0) + coalesce(idx_blks_hit, 0))::text AS index "
                                        "FROM pg_statio_user_tables WHERE relname = 'clipboard_entries'")),
                   "statio");
  return {std::stoll(must(rows[0].text("heap"), "heap")), std::stoll(must(rows[0].text("toast"), "toast")),
          std::stoll(must(rows[0].text("index"), "index"))};
}

void print_reads(const char* what, const Reads& before, const Reads& after, int polls) {
  std::printf("  clipboard_entries blocks read for %d %s: heap %lld, TOAST %lld, indexes %lld\n\n", polls, what,
              static_cast<long long>(after.heap - before.heap), static_cast<long long>(after.toast - before.toast),
              static_cast<long long>(after.index - before.index));
}

void run(db::DbPool& pool, const commands::Dispatcher& d) {
  const auto t0 = std::chrono::steady_clock::now();
  must(pool.execute(db::Query(
           "INSERT INTO clipboard_entries (content, content_type, content_hash, source_app, source_window, timestamp,"
           " created_at, organization_id) SELECT 'clip ' || g || ' of a few words', 'text', md5('poll' || g), "
           "'Editor', 'notes', now() - g * interval '31 seconds', now() - g * interval '31 seconds', '" +
           kOrg + "' FROM generate_series(1, " + std::to_string(kClips) + ") g")),
       "load");
  // Texts of little redundancy (hex digests), so their TOAST is near their size.
  for (const auto& [mb, at] : std::vector<std::pair<int, int>>{{12, 5}, {20, 40}, {20, 90}}) {
    db::Query q(
        "UPDATE clipboard_entries SET content = (SELECT string_agg(md5(k::text || $1), ' ') FROM generate_series(1, "
        "$2) k) WHERE organization_id = $3 AND content_hash = md5('poll' || $4)");
    q.bind(std::to_string(at))
        .bind(static_cast<std::int64_t>(mb) * 1'000'000 / 33 + 1)
        .bind(kOrg)
        .bind(std::to_string(at));
    must(pool.execute(q), "long text");
  }
  must(pool.execute(db::Query("VACUUM ANALYZE clipboard_entries")), "analyze");
  auto sizes =
      must(pool.fetch(db::Query(
               "SELECT string_agg(round(octet_length(content) / 1e6, 1)::text || ' MB', ', ' ORDER BY created_at "
               "DESC) AS s, pg_size_pretty(pg_total_relation_size('clipboard_entries')) AS t FROM "
               "clipboard_entries WHERE octet_length(content) > 1000000")),
           "sizes");
  std::printf("Loaded %d clips of %s, among the newest 100 texts of %s (table with TOAST %s) in %.1f s\n\n", kClips,
              kOrg.c_str(), must(sizes[0].text("s"), "s").c_str(), must(sizes[0].text("t"), "t").c_str(),
              seconds_since(t0));

  const json::Value list_args{{"limit", 100}, {"with_pinned", true}};
  const auto poll = [&](const std::string& known) {
    auto args = list_args;
    args["known_version"] = known;
    return json::Value::parse(call(d, "get_my_entries", args).text);
  };

  // The full list, as every poll read it before and as a poll after a change still does.
  std::vector<double> full_ms;
  std::size_t bytes = 0;
  auto before = reads(pool);
  for (int i = 0; i < 5; ++i) {
    const auto t = std::chrono::steady_clock::now();
    bytes = call(d, "get_my_entries", list_args).text.size();
    full_ms.push_back(ms_since(t));
  }
  auto s = stats(full_ms);
  std::printf(
      "Full list (get_my_entries, 100 with the pinned, %.1f MB of JSON), client time (ms, 5 runs): median %.1f"
      "  worst %.1f\n",
      static_cast<double>(bytes) / 1e6, s.median, s.worst);
  print_reads("full lists", before, reads(pool), 5);

  std::string held = poll("")["version"].get<std::string>();
  std::vector<double> poll_ms;
  before = reads(pool);
  for (int i = 0; i < kPolls; ++i) {
    const auto t = std::chrono::steady_clock::now();
    const auto answer = poll(held);
    poll_ms.push_back(ms_since(t));
    if (!answer.contains("unchanged")) die("an unchanged list was answered in full");
  }
  const auto after = reads(pool);
  s = stats(poll_ms);
  std::printf(
      "Unchanged list poll (get_my_entries with the version held), client time through the command (ms, %d "
      "runs): median %.3f  p95 %.3f  worst %.3f\n",
      kPolls, s.median, s.p95, s.worst);
  print_reads("unchanged polls", before, after, kPolls);

  std::vector<double> server_ms;
  std::string plan;
  for (int i = 0; i < kPolls; ++i) {
    auto [p, ms] = explain(pool, db::clip_change_query(kOrg));
    server_ms.push_back(ms);
    plan = p;
  }
  s = stats(server_ms);
  std::printf(
      "  its one statement (the change number), server time (ms, %d runs): median %.3f  p95 %.3f  worst "
      "%.3f\n  plan of the last run:\n%s\n",
      kPolls, s.median, s.p95, s.worst, plan.c_str());

  // A change: the next poll reads and sends the list again, the one after is unchanged.
  must(pool.execute(db::Query("UPDATE clipboard_entries SET is_pinned = true WHERE organization_id = '" + kOrg +
                              "' AND content_hash = md5('poll1')")),
       "pin");
  auto t = std::chrono::steady_clock::now();
  const auto changed = poll(held);
  const double changed_ms = ms_since(t);
  if (!changed.contains("entries")) die("a changed list was answered unchanged");
  held = changed["version"].get<std::string>();
  t = std::chrono::steady_clock::now();
  if (!poll(held).contains("unchanged")) die("the list after the change was answered in full again");
  std::printf("Poll after a pin: the full list in %.1f ms; the next poll unchanged in %.3f ms (client time)\n",
              changed_ms, ms_since(t));
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  korvanta::testing::TestDatabase db;
  if (!db.ok()) die("no test database (KORVANTA_TEST_PG_URL)");
  db::PoolOptions options;
  options.statement_timeout = std::chrono::minutes(5);
  auto pool = must(db::init_database_at(db.url(), options), "init_database");
  commands::Dispatcher d([](std::function<void()> task) { std::thread(std::move(task)).detach(); });
  clips::register_clip_commands(d, pool);
  session::set_user_session("uid-poll", kOrg, "poll@example.org");
  run(*pool, d);
  return 0;
}
