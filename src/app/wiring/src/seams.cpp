#include "korvanta/app/seams.hpp"

#include "korvanta/app/update_tasks.hpp"

namespace korvanta::app {

void start_selection_watcher(host::AppHandle& app) {
  (void)app;  // connect: selection::start_selection_watcher(app);
}

void start_background_tasks(host::AppHandle& app, asio::io_context& runtime) {
  (void)app;  // the update tasks need no window
  startup_update_task(runtime);
  periodic_update_task(runtime);
}

}  // namespace korvanta::app
