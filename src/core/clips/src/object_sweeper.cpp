#include "korvanta/clips/object_sweeper.hpp"

#include <algorithm>
#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <utility>

#include "clip_deletion.hpp"
#include "korvanta/db/object_deletions.hpp"
#include "korvanta/db/transaction.hpp"
#include "korvanta/images/image_key.hpp"
#include "korvanta/r2/objects.hpp"
#include "korvanta/util/console.hpp"
#include "korvanta/util/json.hpp"

namespace korvanta::clips {
namespace {

// Keys travel as one JSON array text, so any number of them is one parameter.
std::string json_array(const std::vector<std::string>& keys) {
  json::Value array = json::Value::array();
  for (const auto& key : keys) array.push_back(key);
  return json::dump(array);
}

constexpr const char* kRecord =
    "INSERT INTO stored_object_deletions (object_key, organization_id)"
    " SELECT key, $2 FROM jsonb_array_elements_text($1::jsonb) AS key ON CONFLICT (object_key) DO NOTHING";

// One page of recorded keys after the given one, each with whether the sweep
// now holds the key's lock: a key whose lock is held elsewhere is being stored
// with a clip again.
std::string lock_page_sql() {
  return "SELECT object_key, pg_try_advisory_xact_lock(" + db::object_key_lock_id("object_key") +
         ") AS held"
         " FROM (SELECT object_key FROM stored_object_deletions WHERE object_key > $1"
         "       ORDER BY object_key LIMIT $2) d ORDER BY object_key";
}

// The locked keys still recorded, each with whether an image clip holds it
// (again) now. A statement of its own, run after the locks are taken, so it sees
// every clip committed before them.
constexpr const char* kCheck =
    "SELECT d.object_key, d.organization_id, EXISTS (SELECT 1 FROM clipboard_entries c"
    "   WHERE c.content_type = 'image' AND c.content = d.object_key) AS in_use"
    " FROM stored_object_deletions d WHERE d.object_key IN (SELECT jsonb_array_elements_text($1::jsonb))"
    " ORDER BY d.object_key";

constexpr const char* kForget =
    "DELETE FROM stored_object_deletions WHERE object_key IN (SELECT jsonb_array_elements_text($1::jsonb))";

void report_left(const std::string& key, const std::string& why) {
  console::err("⚠️ Image of a deleted clip left in R2 (" + key + "): " + why);
}

struct PageRow {
  std::string key;
  std::string organization_id;
  bool in_use = false;
};

struct Page {
  std::string last;           // the last recorded key of the page; empty: none left
  std::vector<PageRow> rows;  // the keys this sweep holds
  std::size_t busy = 0;       // keys being stored with a clip right now
};

// The keys the lock statement answers, checked.
db::DbResult<Page> read_page(db::PooledConnection& conn, const db::Query& lock) {
  auto locked = conn.fetch(lock);
  if (!locked) return locked.failure();
  Page page;
  std::vector<std::string> held;
  for (std::size_t i = 0; i < locked->size(); ++i) {
    const db::Row row = (*locked)[i];
    auto key = row.text("object_key");
    if (!key) return key.failure();
    auto is_held = row.boolean("held");
    if (!is_held) return is_held.failure();
    page.last = *key;
    if (*is_held) {
      held.push_back(std::move(*key));
    } else {
      ++page.busy;
    }
  }
  if (held.empty()) return page;
  db::Query check(kCheck);
  check.bind(json_array(held));
  auto rows = conn.fetch(check);
  if (!rows) return rows.failure();
  for (std::size_t i = 0; i < rows->size(); ++i) {
    const db::Row row = (*rows)[i];
    auto key = row.text("object_key");
    if (!key) return key.failure();
    auto organization = row.text("organization_id");
    if (!organization) return organization.failure();
    auto in_use = row.boolean("in_use");
    if (!in_use) return in_use.failure();
    page.rows.push_back(
        PageRow{.key = std::move(*key), .organization_id = std::move(*organization), .in_use = *in_use});
  }
  return page;
}

}  // namespace

namespace detail {

db::DbResult<std::uint64_t> delete_clips(db::DbPool& pool, const db::Query& statement,
                                         const std::string& organization_id, const SweeperPtr& sweeper) {
  std::uint64_t deleted = 0;
  std::size_t recorded = 0;
  auto done = db::with_transaction(pool, [&](db::PooledConnection& conn) -> db::DbResult<void> {
    auto rows = conn.fetch(statement);
    if (!rows) return rows.failure();
    deleted = rows->size();
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < rows->size(); ++i) {
      auto key = (*rows)[i].optional_text("image_key");
      if (!key) return key.failure();
      if (*key && images::check_image_key(**key, organization_id)) keys.push_back(std::move(**key));
    }
    recorded = keys.size();
    if (keys.empty()) return {};
    db::Query record(kRecord);
    record.bind(json_array(keys)).bind(organization_id);
    auto inserted = conn.execute(record);
    if (!inserted) return inserted.failure();
    return {};
  });
  if (!done) return done.failure();
  if (recorded > 0 && sweeper) sweeper->request_sweep();
  return deleted;
}

}  // namespace detail

ObjectSweeper::ObjectSweeper(std::shared_ptr<db::DbPool> pool, DeleteObjects delete_objects,
                             std::chrono::milliseconds retry_every, std::stop_source cancel)
    : pool_(std::move(pool)),
      delete_objects_(std::move(delete_objects)),
      retry_every_(retry_every),
      cancel_(std::move(cancel)),
      retry_([this](std::stop_token stop) { retry_while_keys_remain(stop); }) {}

ObjectSweeper::~ObjectSweeper() { stop_retries(); }

void ObjectSweeper::stop_retries() {
  retry_.request_stop();
  const std::lock_guard lock(join_mutex_);
  if (retry_.joinable()) retry_.join();
}

void ObjectSweeper::request_sweep() {
  // A key was recorded: until a sweep has seen it through, the periodic retry
  // covers it, whatever becomes of the sweep asked for now.
  keys_remain_.store(true);
  if (stopping_.load() || waiting_.exchange(true)) return;
  worker_.post([this] {
    waiting_.store(false);
    const SweepOutcome outcome = sweep();
    keys_remain_.store(outcome.left > 0 || outcome.cut_short);
  });
}

// Deletions recorded while the store was away are tried again without waiting
// for another deletion or a restart.
void ObjectSweeper::retry_while_keys_remain(std::stop_token stop) {
  std::unique_lock lock(retry_mutex_);
  while (!stop.stop_requested()) {
    (void)retry_wake_.wait_for(lock, stop, retry_every_, [] { return false; });
    if (!stop.stop_requested() && keys_remain_.load()) request_sweep();
  }
}

void ObjectSweeper::stop() {
  stopping_.store(true);
  stop_retries();
  cancel_.request_stop();
  worker_.stop();
}

void ObjectSweeper::wait_idle() {
  auto done = std::make_shared<std::promise<void>>();
  auto ended = done->get_future();
  worker_.post([done] { done->set_value(); });
  ended.wait();
}

// Each page is one transaction that holds the locks of its keys from the check
// that they are unused until their records go, the store's deletion between.
// A request the store did not answer as a whole (no answer, a 5xx, a garbled
// reply) is asked again twice, half a second and a second later: a store that
// hiccups once leaves nothing behind for the next start.
Result<std::vector<r2::KeyFailure>> ObjectSweeper::delete_with_retries(const std::vector<std::string>& keys) {
  using namespace std::chrono_literals;
  auto answer = delete_objects_(keys);
  for (const auto pause : {500ms, 1000ms}) {
    if (answer) break;
    for (auto waited = 0ms; waited < pause && !stopping_.load(); waited += 50ms) std::this_thread::sleep_for(50ms);
    if (stopping_.load()) break;
    answer = delete_objects_(keys);
  }
  return answer;
}

namespace {

// Deletes the objects of the page's unused keys in the organization's folder
// and forgets the keys that are done with, in the page's transaction. The keys
// the store did not delete, each with why, go to `left`.
db::DbResult<void> clear_page(db::PooledConnection& conn, Page& page, const DeleteObjects& delete_with_retries,
                              const std::atomic<bool>& stopping, SweepOutcome& outcome,
                              std::optional<std::string>& store_unreachable, std::vector<r2::KeyFailure>& left) {
  outcome.left += page.busy;
  std::vector<std::string> forget;
  std::vector<std::string> send;
  for (auto& row : page.rows) {
    const bool in_folder = images::check_image_key(row.key, row.organization_id).ok();
    (row.in_use || !in_folder ? forget : send).push_back(std::move(row.key));
  }
  if (!send.empty() && !store_unreachable) {
    auto refused = delete_with_retries(send);
    if (!refused && stopping.load()) {  // cancelled by the program's end: left recorded, quietly
      outcome.left += send.size();
      outcome.cut_short = true;
      send.clear();
    } else if (!refused) {
      store_unreachable = refused.error();
    } else {
      std::vector<std::string> kept;
      for (auto& f : *refused) {
        kept.push_back(f.key);
        left.push_back(std::move(f));
      }
      for (auto& key : send) {
        if (std::find(kept.begin(), kept.end(), key) == kept.end()) forget.push_back(std::move(key));
      }
      outcome.deleted += send.size() - kept.size();
      outcome.left += kept.size();
      send.clear();
    }
  }
  if (store_unreachable) {
    for (auto& key : send) left.push_back(r2::KeyFailure{std::move(key), *store_unreachable});
    outcome.left += send.size();
  }
  if (forget.empty()) return {};
  db::Query q(kForget);
  q.bind(json_array(forget));
  if (auto gone = conn.execute(q); !gone) return gone.failure();
  return {};
}

}  // namespace

DeleteObjects ObjectSweeper::deleting() {
  return [this](const std::vector<std::string>& keys) { return delete_with_retries(keys); };
}

SweepOutcome ObjectSweeper::sweep() {
  SweepOutcome outcome;
  if (!pool_) return outcome;
  std::optional<std::string> store_unreachable;  // set once the store could not be asked
  std::string after;
  for (;;) {
    if (stopping_.load()) {
      outcome.cut_short = true;
      return outcome;
    }
    bool read = false;
    bool more = false;
    std::vector<r2::KeyFailure> left;
    auto done = db::with_transaction(*pool_, [&](db::PooledConnection& conn) -> db::DbResult<void> {
      db::Query lock(lock_page_sql());
      lock.bind(after).bind(static_cast<std::int64_t>(r2::MAX_KEYS_PER_DELETE));
      auto page = read_page(conn, lock);
      if (!page) return page.failure();
      read = true;
      if (page->last.empty()) return {};
      more = true;
      after = page->last;
      return clear_page(conn, *page, deleting(), stopping_, outcome, store_unreachable, left);
    });
    for (const auto& f : left) report_left(f.key, f.error);
    if (!done) {
      outcome.cut_short = true;
      console::err((read ? "⚠️ Could not update the images of deleted clips: "
                         : "⚠️ Could not read the images of deleted clips: ") +
                   done.error().text());
      return outcome;
    }
    if (!more) return outcome;
  }
}

std::shared_ptr<ObjectSweeper> start_object_sweeper(std::shared_ptr<db::DbPool> pool) {
  if (!pool) return nullptr;
  std::stop_source cancel;
  auto sweeper = std::make_shared<ObjectSweeper>(
      std::move(pool),
      [stop = cancel.get_token()](const std::vector<std::string>& keys) { return r2::delete_objects(keys, stop); },
      OBJECT_SWEEP_RETRY_INTERVAL, cancel);
  sweeper->request_sweep();
  return sweeper;
}

}  // namespace korvanta::clips
