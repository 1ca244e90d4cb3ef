#pragma once
// Process-wide switches. Single booleans with no data published alongside them,
// so relaxed atomics are enough.
#include <atomic>

namespace korvanta::host {

class AppHandle;

// The privacy filter of clipboard capture; off until the setup routine loads it.
extern std::atomic<bool> SECRET_FILTER_ENABLED;
// Whether the selection popup reacts; on until the setup routine applies the saved value.
extern std::atomic<bool> SELECTION_POPUP_ENABLED;

// Stores the flag; when it is false also posts the hide of the window
// "selection_popup" (if it exists and is visible). Never fails; a refused post
// is ignored. Does not start or stop the popup's threads.
void apply_selection_popup_enabled(AppHandle& app, bool enabled);

}  // namespace korvanta::host
