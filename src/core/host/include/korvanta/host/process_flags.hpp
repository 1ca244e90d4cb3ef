#pragma once
// Process-wide switches. Single booleans with no data published alongside them,
// so relaxed atomics are enough.
#include <atomic>
#include <functional>
#include <string_view>

namespace korvanta::host {

class AppHandle;

// The privacy filter of clipboard capture; off until the setup routine loads it.
extern std::atomic<bool> SECRET_FILTER_ENABLED;
// Whether the selection popup reacts; on until the setup routine applies the saved value.
extern std::atomic<bool> SELECTION_POPUP_ENABLED;

// The selection popup's window.
inline constexpr const char* SELECTION_POPUP_LABEL = "selection_popup";

// Stores the flag; when it is false also posts the hide of the window
// "selection_popup" (if it exists and is visible). Never fails; a refused post
// is ignored. Does not start or stop the popup's threads.
void apply_selection_popup_enabled(AppHandle& app, bool enabled);

// Runs fn at once on the event-loop thread, else posts it (a refused post is ignored).
void run_on_main(AppHandle& app, std::function<void()> fn);

// Event-loop thread: hides the window if it exists and is visible.
void hide_if_visible(AppHandle& app, std::string_view label);

// Any thread: hides "selection_popup" on the event-loop thread if it is visible.
void hide_selection_popup(AppHandle& app);

}  // namespace korvanta::host
