#pragma once
// Plug points for work that other parts of the program bring: each does
// nothing until its part is connected here, in seams.cpp, with one line.
#include <asio/io_context.hpp>

#include "korvanta/host/app_handle.hpp"

namespace korvanta::app {

// The selection popup's threads (pre-creation, selection worker, mouse hook).
void start_selection_watcher(host::AppHandle& app);

// Starts the silent update tasks on the runtime's timers: the start-up check,
// then the daily one.
void start_background_tasks(host::AppHandle& app, asio::io_context& runtime);

}  // namespace korvanta::app
