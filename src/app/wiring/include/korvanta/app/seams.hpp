#pragma once
// Plug points for work that other parts of the program bring: each does
// nothing until its part is connected here, in seams.cpp, with one line.
#include <asio/io_context.hpp>

#include "korvanta/host/app_handle.hpp"

namespace korvanta::app {

// The selection popup's threads (pre-creation, selection worker, mouse hook).
void start_selection_watcher(host::AppHandle& app);

// The silent update tasks, each spawned detached with its own app handle.
void startup_update_task(host::AppHandle& app);
void periodic_update_task(host::AppHandle& app);

// Spawns startup_update_task, then periodic_update_task, on the runtime.
void start_background_tasks(host::AppHandle& app, asio::io_context& runtime);

}  // namespace korvanta::app
