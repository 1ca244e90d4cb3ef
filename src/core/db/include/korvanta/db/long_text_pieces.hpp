#pragma once
// The short search pieces and the lower-cased copy of the long texts, taken
// after the text is stored: storing or editing a long text only queues it
// (kLongTextQueueTable), and this takes them for the queued texts one at a
// time on a thread of its own, so no clip copied after a long one waits for
// them. Until they exist a search reads the text, and answers the same.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "korvanta/db/pool.hpp"

namespace korvanta::db {

// How often the queue is looked at where its notifications cannot be listened
// for, and after a look that failed.
inline constexpr std::chrono::seconds kLongTextLookEvery{2};

// One pass on the calling thread: the pieces and the lower-cased copy of
// every text queued, oldest first, each under a time limit. A text whose
// pieces are too many, or take longer than the limit, is recorded with none (a
// short search reads it), and with its lower-cased copy alone when that can be
// taken; it is not tried again until its text changes. A text changed while its pieces were
// taken stays queued for the next pass. Answers how many left the queue; stops
// between texts when `stop` is requested, and at the first failure of the
// database itself (what is left stays queued).
DbResult<std::size_t> take_long_text_pieces(DbPool& pool, std::stop_token stop = {});

// The thread of the program that takes them: it listens for the notification
// the queue's triggers send (kLongTextQueuedChannel) on a connection of its
// own, so a long text stored by any process is taken at once and an idle
// program sends no statement.
class LongTextPieces {
 public:
  explicit LongTextPieces(std::shared_ptr<DbPool> pool, std::chrono::milliseconds look_every = kLongTextLookEvery);
  ~LongTextPieces();
  LongTextPieces(const LongTextPieces&) = delete;
  LongTextPieces& operator=(const LongTextPieces&) = delete;

  // Looks at the queue now. Nothing is looked at before the first wake (the
  // tables are brought up to date first); from then on at every notification.
  void wake();
  // The program's end: no further look; a text in progress, or a wait for a
  // notification, ends with the pool's close (a text stays queued for the
  // next start), else within half a second; joins the thread.
  void stop();

 private:
  void run(std::stop_token stop);

  std::shared_ptr<DbPool> pool_;
  std::chrono::milliseconds look_every_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  bool started_ = false;
  bool woken_ = false;
  std::mutex join_mutex_;  // stop() from two threads joins once
  std::jthread thread_;    // last: it uses the members above
};

}  // namespace korvanta::db
