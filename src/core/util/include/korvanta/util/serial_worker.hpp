#pragma once
// One background thread that runs its tasks one after another, in the order they
// were posted. File writes that commands ask for go through one of these, so the
// event loop never waits on a disk or a file lock and the newest value is the
// last one written.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace korvanta::util {

class SerialWorker {
 public:
  SerialWorker() = default;
  // Runs what is still queued, then joins the thread.
  ~SerialWorker();
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  // Queues a task; the thread starts with the first one. A task that throws is
  // dropped quietly: tasks report their own failures. Throws std::system_error
  // when the thread cannot be started. After stop() the task runs at once on
  // the caller's thread, so nothing asked for is ever dropped.
  void post(std::function<void()> task);

  // Runs what is queued, then joins the thread (the program's end).
  void stop();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  bool started_ = false;   // thread_ is set (written once, under mutex_)
  bool finished_ = false;  // run() has returned: later tasks run on their caller
  std::thread thread_;
  std::mutex join_mutex_;  // stop() from two threads joins once
};

// Takes the first task off a queue guarded by `lock` (held on entry and on
// return), runs it with the lock released and drops what it throws; whatever
// the task holds is released outside the lock too. Shared by the task queues.
void run_front_unlocked(std::unique_lock<std::mutex>& lock, std::deque<std::function<void()>>& queue);

// The process's writer for the files commands change (settings, autostart entry).
SerialWorker& file_writer();

}  // namespace korvanta::util
