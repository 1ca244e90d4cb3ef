#pragma once
// Plug points for work that other parts of the program bring: each does
// nothing until its part is connected here, in seams.cpp, with one line.
#include <asio/io_context.hpp>
#include <memory>
#include <mutex>

#include "korvanta/host/app_handle.hpp"
#include "korvanta/util/result.hpp"

namespace korvanta::app {

// The selection popup's threads (pre-creation, selection worker, mouse hook),
// started at most once per process: by the setup routine when the saved switch
// is on, or when the switch is turned on later.
class SelectionWatcherOwner {
 public:
  SelectionWatcherOwner();
  ~SelectionWatcherOwner();
  SelectionWatcherOwner(const SelectionWatcherOwner&) = delete;
  SelectionWatcherOwner& operator=(const SelectionWatcherOwner&) = delete;

  // On the event-loop thread. Starts the threads unless they run or stop() was
  // called. The error names a thread that could not be started.
  Result<void> start(host::AppHandle& app);
  // Ends the threads for good and joins them.
  void stop();

 private:
  struct Running;
  std::mutex mutex_;
  std::unique_ptr<Running> running_;
  bool stopped_ = false;
};

// Starts the silent update tasks on the runtime's timers: the start-up check,
// then the daily one.
void start_background_tasks(host::AppHandle& app, asio::io_context& runtime);

}  // namespace korvanta::app
