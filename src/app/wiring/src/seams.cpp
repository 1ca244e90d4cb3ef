/*
 * Holds the selection watcher behind a start and stop guarded by one mutex, and puts the update
 * tasks on the given io_context. Stopping is final: a start that comes after it, or while a
 * watcher is already running, reports success and changes nothing.
 */
#include "korvanta/app/seams.hpp"

#include "korvanta/app/update_tasks.hpp"

#ifdef KORVANTA_HAVE_X11
#include "korvanta/platform/selection_watcher.hpp"
#endif

namespace korvanta::app {

#ifdef KORVANTA_HAVE_X11
struct SelectionWatcherOwner::Running {
  std::unique_ptr<platform::SelectionWatcher> watcher;
};
#else
struct SelectionWatcherOwner::Running {};  // no X11 in this build: no mouse hook, no popup
#endif

SelectionWatcherOwner::SelectionWatcherOwner() = default;

SelectionWatcherOwner::~SelectionWatcherOwner() { stop(); }

Result<void> SelectionWatcherOwner::start(host::AppHandle& app) {
  const std::lock_guard lock(mutex_);
  if (running_ || stopped_) return {};
#ifdef KORVANTA_HAVE_X11
  auto started = platform::SelectionWatcher::start(app);
  if (!started) return started.failure();
  running_ = std::make_unique<Running>(Running{std::move(*started)});
#else
  (void)app;
  running_ = std::make_unique<Running>();
#endif
  return {};
}

void SelectionWatcherOwner::stop() {
  std::unique_ptr<Running> ending;
  {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
    // Moving the watcher out leaves running_ empty, so a second stop(), such as the destructor's
    // after an explicit one, finds nothing to end.
    ending = std::move(running_);
  }
  ending.reset();  // joins the threads, outside the lock
}

void start_background_tasks(host::AppHandle& app, asio::io_context& runtime) {
  (void)app;  // the update tasks need no window
  startup_update_task(runtime);
  periodic_update_task(runtime);
}

}  // namespace korvanta::app
