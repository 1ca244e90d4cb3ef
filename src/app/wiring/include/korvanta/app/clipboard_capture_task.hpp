#pragma once
// The clipboard capture task as the program runs it: the X11 clipboard and
// active window, the shared database pool, the object store, the host's events.
#include <memory>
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

}  // namespace korvanta::app
