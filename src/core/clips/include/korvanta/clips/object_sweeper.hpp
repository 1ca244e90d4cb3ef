#pragma once
// The store objects of deleted image clips. The statement that deletes clips
// and the record of their image keys commit together (table
// stored_object_deletions), so no key is lost when the store is down or the
// program ends; the sweeper then deletes the recorded objects from the store on
// a thread of its own, in multi-object deletes, and drops each key once its
// object is gone. A key the store did not delete stays recorded, with one "⚠️"
// line on standard error, until a later sweep: after the next deletion, at the
// next start, or the next retry (every OBJECT_SWEEP_RETRY_INTERVAL from a request
// until a sweep has left no key behind).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "korvanta/db/pool.hpp"
#include "korvanta/r2/multi_delete.hpp"
#include "korvanta/util/result.hpp"
#include "korvanta/util/serial_worker.hpp"

namespace korvanta::clips {

// Deletes at most r2::MAX_KEYS_PER_DELETE objects: an error text when the store
// could not be asked, else the keys it refused.
using DeleteObjects = std::function<Result<std::vector<r2::KeyFailure>>(const std::vector<std::string>& keys)>;

struct SweepOutcome {
  std::size_t deleted = 0;  // objects deleted from the store
  std::size_t left = 0;     // keys still recorded for a later sweep
  bool cut_short = false;   // the database failed or the program ended before every key was seen
};

// How often the sweeper tries again while a requested sweep has not run or the
// last sweep left keys recorded (a store or a database that was unreachable, a
// key being stored again).
inline constexpr std::chrono::minutes OBJECT_SWEEP_RETRY_INTERVAL{3};

class ObjectSweeper {
 public:
  // retry_every: the pause between a sweep that left keys and the next try.
  // cancel: requested by stop(), so that delete_objects can end a request in
  // progress at once.
  ObjectSweeper(std::shared_ptr<db::DbPool> pool, DeleteObjects delete_objects,
                std::chrono::milliseconds retry_every = OBJECT_SWEEP_RETRY_INTERVAL, std::stop_source cancel = {});
  ObjectSweeper(const ObjectSweeper&) = delete;
  ObjectSweeper& operator=(const ObjectSweeper&) = delete;
  // Finishes what is queued first.
  ~ObjectSweeper();

  // Queues one sweep on the sweeper's thread and returns at once; a request
  // made while a sweep is still waiting to start is served by that sweep.
  void request_sweep();
  // Blocks until every sweep requested so far has ended.
  void wait_idle();
  // The program's end: the store's request in progress is cancelled, a sweep
  // under way stops after the page it is on, later requests and retries are
  // ignored, and the threads are joined. What is left stays recorded for the
  // next start.
  void stop();

  // One sweep on the calling thread. A key still held by an image clip (the
  // same image stored again since) is dropped without touching the store; a key
  // outside its organization's image folder is dropped as well; a key being
  // stored with an image clip right now (its lock held) waits for a later sweep.
  // A key is checked and its object deleted under the key's lock. After the
  // store could not be asked at all, the remaining keys are not sent but reported.
  SweepOutcome sweep();

 private:
  Result<std::vector<r2::KeyFailure>> delete_with_retries(const std::vector<std::string>& keys);
  void retry_while_keys_remain(std::stop_token stop);
  void stop_retries();
  DeleteObjects deleting();

  std::shared_ptr<db::DbPool> pool_;
  DeleteObjects delete_objects_;
  std::chrono::milliseconds retry_every_;
  std::stop_source cancel_;
  std::atomic<bool> waiting_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> keys_remain_{false};
  std::mutex retry_mutex_;
  std::condition_variable_any retry_wake_;
  std::mutex join_mutex_;      // stop() from two threads joins once
  util::SerialWorker worker_;  // joined before the members it uses go
  std::jthread retry_;         // last: it posts to worker_
};

// The sweeper on the object store the environment configures, with one sweep
// requested at once for what earlier runs left.
std::shared_ptr<ObjectSweeper> start_object_sweeper(std::shared_ptr<db::DbPool> pool);

}  // namespace korvanta::clips
