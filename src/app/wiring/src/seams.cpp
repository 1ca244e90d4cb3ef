#include "korvanta/app/seams.hpp"

#include <asio/post.hpp>

namespace korvanta::app {

void start_selection_watcher(host::AppHandle& app) {
  (void)app;  // connect: selection::start_selection_watcher(app);
}

void startup_update_task(host::AppHandle& app) {
  (void)app;  // connect: updater::startup_update_task(app);
}

void periodic_update_task(host::AppHandle& app) {
  (void)app;  // connect: updater::periodic_update_task(app);
}

void start_background_tasks(host::AppHandle& app, asio::io_context& runtime) {
  host::AppHandle* handle = &app;
  asio::post(runtime, [handle] { startup_update_task(*handle); });
  asio::post(runtime, [handle] { periodic_update_task(*handle); });
}

}  // namespace korvanta::app
