#pragma once
// The selection popup's entry for the setup routine.
#include "korvanta/host/app_handle.hpp"

namespace korvanta::platform {

// On the event-loop thread, at most once per process (later calls do nothing):
// creates the event channel, schedules the popup window's creation 2 s later,
// and starts the selection worker and the mouse-hook threads. app lives as
// long as the process.
void start_selection_watcher(host::AppHandle& app);

}  // namespace korvanta::platform
