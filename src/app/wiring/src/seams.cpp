#include "korvanta/app/seams.hpp"

#include "korvanta/app/update_tasks.hpp"

#ifdef KORVANTA_HAVE_X11
#include "korvanta/platform/selection_watcher.hpp"
#endif

namespace korvanta::app {

void start_selection_watcher(host::AppHandle& app) {
#ifdef KORVANTA_HAVE_X11
  platform::start_selection_watcher(app);
#else
  (void)app;  // no X11 in this build: no mouse hook, no popup
#endif
}

void start_background_tasks(host::AppHandle& app, asio::io_context& runtime) {
  (void)app;  // the update tasks need no window
  startup_update_task(runtime);
  periodic_update_task(runtime);
}

}  // namespace korvanta::app
