#pragma once
// The selection popup's threads as one owner: the pre-creation timer, the
// selection worker and the mouse hook.
#include <memory>

#include "korvanta/host/app_handle.hpp"
#include "korvanta/util/result.hpp"

namespace korvanta::platform {

class SelectionWatcher {
 public:
  // On the event-loop thread: creates the event channel, schedules the popup
  // window's creation 2 s later, and starts the selection worker and the
  // mouse-hook threads. app outlives the watcher. The error names a thread
  // that could not be started ("failed to spawn thread: {}").
  static Result<std::unique_ptr<SelectionWatcher>> start(host::AppHandle& app);
  ~SelectionWatcher();
  SelectionWatcher(const SelectionWatcher&) = delete;
  SelectionWatcher& operator=(const SelectionWatcher&) = delete;

  // Wakes the three threads and joins them; their X and accessibility
  // connections close on their own threads. Also done by the destructor.
  void stop();

 private:
  struct Impl;
  explicit SelectionWatcher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvanta::platform
