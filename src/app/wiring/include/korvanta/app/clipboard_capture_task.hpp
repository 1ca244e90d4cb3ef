#pragma once
// The clipboard capture task as the program runs it: the X11 clipboard and
// active window, the on-disk clip queue, the shared database pool, the object
// store, the host's events.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "korvanta/clips/object_sweeper.hpp"
#include "korvanta/db/pool.hpp"

namespace korvanta::host {
class AppHandle;
}

namespace korvanta::capture {
class ClipQueue;
}

namespace korvanta::app {

// The clip queue in `wanted` (none: the program's state folder) or, when that
// folder cannot be used, in the fallback folder, which is the same every run;
// none when no folder can be had.
std::unique_ptr<capture::ClipQueue> open_clip_queue(const std::optional<std::filesystem::path>& wanted);

class ClipboardCaptureTask {
 public:
  virtual ~ClipboardCaptureTask() = default;
  // Ends capture after the cycle in progress and the storing worker after the
  // write in progress, and joins both threads. A write still waiting on the
  // database or the object store after half a second is cut by closing the
  // database pool and cancelling the upload (stop() is for the program's end).
  // Clips not yet stored stay in the queue folder and are stored after the
  // next start. Safe to call more than once; destruction calls it.
  virtual void stop() = 0;
};

// Starts capture and its storing worker on threads of their own; they run until
// stop() or destruction. display: the X display to watch (empty: $DISPLAY).
// queue_folder: where clips wait to be stored (none: the program's state folder).
// sweeper: deletes the object of an image a newer copy replaced (none: it stays
// recorded for the next start's sweep).
std::unique_ptr<ClipboardCaptureTask> clipboard_monitor_task(
    host::AppHandle& app, std::shared_ptr<db::DbPool> pool, std::string display = {},
    std::optional<std::filesystem::path> queue_folder = std::nullopt,
    std::shared_ptr<clips::ObjectSweeper> sweeper = nullptr);

// The program's one capture task: started once (from a runtime thread), and
// stopped for good at the program's end; a start after stop() does nothing.
class CaptureOwner {
 public:
  CaptureOwner() = default;
  ~CaptureOwner() { stop(); }
  CaptureOwner(const CaptureOwner&) = delete;
  CaptureOwner& operator=(const CaptureOwner&) = delete;

  void start(host::AppHandle& app, std::shared_ptr<db::DbPool> pool, std::shared_ptr<clips::ObjectSweeper> sweeper);
  // Ends capture and its storing worker as ClipboardCaptureTask::stop() does.
  void stop();

 private:
  std::mutex mutex_;
  std::unique_ptr<ClipboardCaptureTask> task_;
  bool stopped_ = false;
};

}  // namespace korvanta::app
