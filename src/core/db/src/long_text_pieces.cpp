#include "korvanta/db/long_text_pieces.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "korvanta/db/clip_side_tables.hpp"
#include "korvanta/db/transaction.hpp"
#include "korvanta/util/console.hpp"

namespace korvanta::db {
namespace {

// Taking the pieces costs about half a second per megabyte of text; the
// server ends one that runs longer than this, and the client waits a little
// longer for that answer.
constexpr std::string_view kTakeLimit = "SET LOCAL statement_timeout = '5min'";
constexpr auto kTakeWait = std::chrono::minutes(6);
// How long a wait for a notification (or a wake) goes before the stop is checked.
constexpr auto kStopCheck = std::chrono::milliseconds(500);
// While listening, the queue is still looked at this often: a notification
// lost with a connection is made up for.
constexpr auto kLongTextListeningLook = std::chrono::minutes(10);

std::string long_clip(const std::string& row) {
  return "octet_length(" + row + ".content) > " + std::to_string(kLongTextBytes) + " AND " + row +
         ".content_type <> 'image'";
}

std::string next_sql() {
  return "SELECT clip_id FROM " + std::string(kLongTextQueueTable) + " WHERE clip_id > $1 ORDER BY clip_id LIMIT 1";
}

// The lower-cased copy of the clip's text as it is now (`lowered`: the
// expression kept), with its content_hash and no pieces yet: nothing for a
// clip no longer a long text.
std::string keep_sql(const std::string& lowered) {
  return "INSERT INTO " + std::string(kLongTextPiecesTable) +
         " AS k (clip_id, content_hash, pieces, lowered) SELECT c.id, c.content_hash, NULL, " + lowered +
         " FROM clipboard_entries c WHERE c.id = $1 AND " + long_clip("c") +
         " ON CONFLICT (clip_id) DO UPDATE SET content_hash = EXCLUDED.content_hash, pieces = NULL, "
         "lowered = EXCLUDED.lowered";
}

// Then the pieces, while the clip still holds the text the row was kept for.
std::string pieces_sql() {
  return "UPDATE " + std::string(kLongTextPiecesTable) +
         " k SET pieces = clip_long_text_pieces_of(c.content) FROM clipboard_entries c WHERE k.clip_id = $1 AND "
         "c.id = k.clip_id AND c.content_hash = k.content_hash";
}

// Leaves the queue unless the clip is a long text without pieces of its
// current text. Run after the clip's row is locked, so that an edit either
// committed before (and this sees its text) or waits until this has committed
// (and queues the clip again).
std::string settle_sql() {
  return "DELETE FROM " + std::string(kLongTextQueueTable) +
         " WHERE clip_id = $1 AND NOT EXISTS (SELECT 1 FROM clipboard_entries c WHERE c.id = $1 AND " + long_clip("c") +
         " AND NOT EXISTS (SELECT 1 FROM " + std::string(kLongTextPiecesTable) +
         " p WHERE p.clip_id = c.id AND p.content_hash = c.content_hash))";
}

// A refusal of the text itself (the time limit, too much memory, ...), as
// opposed to a database out of reach or the program's end.
bool refused_for_the_text(const DbError& error) {
  if (error.kind != DbError::Kind::Database) return false;
  const std::string code = error.sqlstate.value_or("");
  return !code.starts_with("08") && !code.starts_with("57P");
}

DbResult<void> run_limited(DbPool& pool, std::int64_t clip, const std::string& sql) {
  return with_transaction(pool, [&](PooledConnection& conn) -> DbResult<void> {
    if (auto r = conn.execute(Query(std::string(kTakeLimit))); !r) return r.failure();
    Query q(sql);
    q.bind(clip);
    if (auto r = conn.execute(q, kTakeWait); !r) return r.failure();
    return {};
  });
}

// Answers whether the clip left the queue. The lower-cased copy first (about
// a second for 50 MB, where the pieces take half a second per megabyte), so a search
// stops reading the text soon after it is stored. A text refused either is
// kept without it: a search reads the text, and it is not tried again until
// its text changes.
DbResult<bool> take_one(DbPool& pool, std::int64_t clip) {
  auto lowered = run_limited(pool, clip, keep_sql("lower(c.content)"));
  if (!lowered) {
    if (!refused_for_the_text(lowered.error())) return lowered.failure();
    if (auto r = run_limited(pool, clip, keep_sql("NULL")); !r) return r.failure();
  }
  if (auto pieces = run_limited(pool, clip, pieces_sql()); !pieces && !refused_for_the_text(pieces.error())) {
    return pieces.failure();
  }
  bool left = false;
  auto settled = with_transaction(pool, [&](PooledConnection& conn) -> DbResult<void> {
    Query lock("SELECT id FROM clipboard_entries WHERE id = $1 FOR SHARE");
    lock.bind(clip);
    if (auto r = conn.fetch(lock); !r) return r.failure();
    Query settle(settle_sql());
    settle.bind(clip);
    auto gone = conn.execute(settle);
    if (!gone) return gone.failure();
    left = *gone > 0;
    return {};
  });
  if (!settled) return settled.failure();
  return left;
}

}  // namespace

DbResult<std::size_t> take_long_text_pieces(DbPool& pool, std::stop_token stop) {
  std::size_t settled = 0;
  std::int64_t after = 0;
  while (!stop.stop_requested()) {
    Query next(next_sql());
    next.bind(after);
    auto rows = pool.fetch(next);
    if (!rows) return rows.failure();
    if (rows->empty()) break;
    auto clip = (*rows)[0].int64("clip_id");
    if (!clip) return clip.failure();
    after = *clip;
    auto left = take_one(pool, *clip);
    if (!left) return left.failure();
    if (*left) ++settled;
  }
  return settled;
}

LongTextPieces::LongTextPieces(std::shared_ptr<DbPool> pool, std::chrono::milliseconds look_every)
    : pool_(std::move(pool)), look_every_(look_every), thread_([this](std::stop_token stop) { run(stop); }) {}

LongTextPieces::~LongTextPieces() { stop(); }

void LongTextPieces::wake() {
  {
    const std::lock_guard lock(mutex_);
    started_ = true;
    woken_ = true;
  }
  wake_.notify_all();
}

void LongTextPieces::stop() {
  thread_.request_stop();
  const std::lock_guard lock(join_mutex_);
  if (thread_.joinable()) thread_.join();
}

// Listening for the queue's notifications on a connection of its own; where
// that cannot be had, looking every look_every_. A wait watches the stop at
// least every kStopCheck.
void LongTextPieces::run(std::stop_token stop) {
  std::string last_warning;
  std::optional<PooledConnection> listener;
  {
    std::unique_lock lock(mutex_);
    if (!wake_.wait(lock, stop, [this] { return started_; })) return;
  }
  while (!stop.stop_requested()) {
    {
      const std::lock_guard lock(mutex_);
      woken_ = false;
    }
    if (!listener && pool_) {
      // Listening before the look: a text queued during it wakes the next.
      if (auto conn = pool_->open_dedicated()) {
        if (conn->execute(Query("LISTEN " + std::string(kLongTextQueuedChannel)))) listener.emplace(std::move(*conn));
      }
    }
    bool failed = false;
    if (pool_) {
      auto taken = take_long_text_pieces(*pool_, stop);
      // The pool closed at the program's end is no failure to report.
      const bool quiet = taken || stop.stop_requested() || taken.error().kind == DbError::Kind::PoolClosed;
      failed = !taken;
      // Once per kind of failure: a database away for a while says so once.
      const std::string warning = quiet ? "" : "⚠️ Search pieces of long texts not taken: " + taken.error().text();
      if (!warning.empty() && warning != last_warning) console::err(warning);
      last_warning = warning;
    }
    const auto next_look =
        std::chrono::steady_clock::now() + (listener && !failed ? kLongTextListeningLook : look_every_);
    while (!stop.stop_requested() && std::chrono::steady_clock::now() < next_look) {
      if (listener) {
        auto got = listener->wait_for_notification(kStopCheck);
        if (!got) listener.reset();  // looked at every look_every_ until it is back
        if (!got || *got) break;
      } else {
        std::unique_lock lock(mutex_);
        (void)wake_.wait_for(
            lock, stop,
            std::min<std::chrono::steady_clock::duration>(kStopCheck, next_look - std::chrono::steady_clock::now()),
            [this] { return woken_; });
      }
      const std::lock_guard lock(mutex_);
      if (woken_) break;
    }
  }
}

}  // namespace korvanta::db
