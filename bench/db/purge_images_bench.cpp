// A purge of many image clips: how long the command's reply takes, and how long
// the background step then takes to delete the objects from the store, beside
// the same number of objects deleted one request each. Runs against the test
// services (PostgreSQL and the signature-checking S3 server).
//   purge_images_bench [images] [other clips]   (defaults 5000 and 1,000,000)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "korvanta/clips/clip_commands.hpp"
#include "korvanta/clips/object_sweeper.hpp"
#include "korvanta/db/database.hpp"
#include "korvanta/db/users_repository.hpp"
#include "korvanta/r2/objects.hpp"
#include "korvanta/session/user_session.hpp"
#include "korvanta/testing/test_database.hpp"
#include "korvanta/util/json.hpp"

namespace {

using namespace korvanta;
using bench::die;
using bench::must;

// Uploads every key on eight threads.
void upload_all(const std::vector<std::string>& keys) {
  // The threads share one counter, and each next++ claims an index for a single thread, so no key
  // is uploaded twice. Each thread stops at its first index past the end.
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (std::size_t i = next++; i < keys.size(); i = next++) {
        // A failed upload ends the whole program from the worker thread, since figures over a
        // partly filled store would mean nothing.
        if (auto up = r2::upload_object(keys[i], r2::Bytes(2048, 0x42), "image/png"); !up) die(up.error());
      }
    });
  }
  for (auto& t : threads) t.join();
}

// The callback holds a reference to a promise on this stack frame, which works because get()
// blocks here until the reply is set. There is no time limit, so a command that never replies
// leaves the benchmark waiting.
commands::Reply invoke(const commands::Dispatcher& d, const std::string& command) {
  std::promise<commands::Reply> promise;
  auto answer = promise.get_future();
  d.dispatch(commands::Call{"main", command, json::Value::object(),
                            [&promise](commands::Reply r) { promise.set_value(std::move(r)); }});
  return answer.get();
}

}  // namespace

int main(int argc, char** argv) {
  // Has to be at least 1: the check after the purge reads keys.front() and keys.back().
  const std::size_t n = argc > 1 ? std::stoul(argv[1]) : 5000;
  testing::TestDatabase db;
  if (!db.ok()) die("no test database (run through scripts/with-services.sh)");
  auto pool = must(db::init_database_at(db.url(), db::PoolOptions{.max_connections = 8}), "open");
  const std::string org = "org_bench";
  must(db::create_user(*pool, db::NewUser{"uid-bench", "bench@example.org", "Bench", org}), "user");
  session::set_user_session("uid-bench", org, "bench@example.org");

  std::vector<std::string> keys;
  // These names must equal the content that the INSERT below builds in SQL, from
  // images/org_bench/0.png up to n - 1; otherwise the purge would not lead to the uploaded
  // objects.
  for (std::size_t i = 0; i < n; ++i) keys.push_back("images/" + org + "/" + std::to_string(i) + ".png");
  auto start = std::chrono::steady_clock::now();
  upload_all(keys);
  std::printf("uploaded %zu objects in %.1f s\n", n, bench::seconds_since(start));
  db::Query rows(
      "INSERT INTO clipboard_entries (content, content_type, content_hash, source_app, source_window, timestamp,"
      " organization_id) SELECT 'images/' || $1 || '/' || i || '.png', 'image', 'h' || i, 'Viewer', 'w', now(), $1"
      " FROM generate_series(0, $2 - 1) AS i");
  rows.bind(org).bind(static_cast<std::int64_t>(n));
  must(pool->execute(rows), "rows");

  // Other organizations' clips beside them: each page of the sweep checks that no image clip holds its keys.
  const std::int64_t others = argc > 2 ? std::stoll(argv[2]) : 1000000;
  // One clip in ten is an image, 100,000 of the default million, spread over org_0 to org_99. None
  // belongs to org_bench, so the purge count stays n, and no content equals an uploaded key.
  db::Query history(
      "INSERT INTO clipboard_entries (content, content_type, content_hash, source_app, source_window, timestamp,"
      " organization_id) SELECT 'clip text number ' || i, CASE WHEN i % 10 = 0 THEN 'image' ELSE 'text' END,"
      " 'o' || i, 'Editor', 'w', now(), 'org_' || (i % 100) FROM generate_series(1, $1) AS i");
  history.bind(others);
  must(pool->execute(history), "history");
  // Gives the planner statistics on the rows just loaded, so that its plans do not depend on
  // whether autovacuum has come by.
  must(pool->execute(db::Query("ANALYZE clipboard_entries")), "analyze");

  auto sweeper = std::make_shared<clips::ObjectSweeper>(
      pool, [](const std::vector<std::string>& k) { return r2::delete_objects(k); });
  commands::Dispatcher dispatcher([](std::function<void()> task) { std::thread(std::move(task)).detach(); });
  // The commands get the same sweeper that main holds, so wait_idle below waits for the deletions
  // this purge causes.
  clips::register_clip_commands(dispatcher, pool, sweeper);

  start = std::chrono::steady_clock::now();
  const commands::Reply reply = invoke(dispatcher, "purge_unpinned_entries");
  const double reply_ms = bench::ms_since(start);
  sweeper->wait_idle();
  // Counted from the call and not from the reply, so this time includes reply_ms.
  const double swept_s = bench::seconds_since(start);
  if (!reply.ok || reply.text != std::to_string(n)) die("purge answered " + reply.text);
  // Probes the first and last key only, after both times are taken, so the downloads do not enter
  // the figures.
  if (r2::download_object(keys.front()).ok() || r2::download_object(keys.back()).ok()) die("objects left");
  // The number of requests is worked out by rounding up, not counted: at 1,000 keys a request,
  // 5,001 objects would give 6.
  std::printf(
      "purge of %zu image clips beside %lld other clips: reply after %.1f ms; objects deleted %.2f s after the call "
      "(%zu requests)\n",
      n, static_cast<long long>(others), reply_ms, swept_s, (n + r2::MAX_KEYS_PER_DELETE - 1) / r2::MAX_KEYS_PER_DELETE);

  // The same objects again, deleted one DELETE request each.
  upload_all(keys);
  // Restarted after the second upload, so only the deletions are timed. They run one at a time on
  // this thread.
  start = std::chrono::steady_clock::now();
  for (const auto& key : keys) {
    if (auto gone = r2::delete_object(key); !gone) die(gone.error());
  }
  std::printf("the same %zu objects, one DELETE each: %.2f s\n", n, bench::seconds_since(start));
  return 0;
}
