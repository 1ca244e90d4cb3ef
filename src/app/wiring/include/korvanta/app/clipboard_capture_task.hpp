#pragma once
// The clipboard capture task as the program runs it: the X11 clipboard and
// active window, the shared database pool, the object store, the host's events.
#include <memory>
#include <mutex>
#include <string>

#include "korvanta/db/pool.hpp"

namespace korvanta::host {
class AppHandle;
}

namespace korvanta::app {

class ClipboardCaptureTask {
 public:
  virtual ~ClipboardCaptureTask() = default;
  // Ends the loop after the cycle in progress.
  virtual void stop() = 0;
};

// Starts the loop on its own thread; it runs until stop() or destruction.
// display: the X display to watch (empty: $DISPLAY).
std::unique_ptr<ClipboardCaptureTask> clipboard_monitor_task(host::AppHandle& app, std::shared_ptr<db::DbPool> pool,
                                                             std::string display = {});

// The program's one capture task: started once (from a runtime thread), and
// stopped for good at the program's end; a start after stop() does nothing.
class CaptureOwner {
 public:
  CaptureOwner() = default;
  ~CaptureOwner() { stop(); }
  CaptureOwner(const CaptureOwner&) = delete;
  CaptureOwner& operator=(const CaptureOwner&) = delete;

  void start(host::AppHandle& app, std::shared_ptr<db::DbPool> pool);
  // Ends the loop after the cycle in progress and joins it.
  void stop();

 private:
  std::mutex mutex_;
  std::unique_ptr<ClipboardCaptureTask> task_;
  bool stopped_ = false;
};

}  // namespace korvanta::app
