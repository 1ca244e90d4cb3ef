#pragma once
// The main window's placement and toggle, and the window-event handlers. They
// run on the event-loop thread.
#include <string_view>

#include "korvanta/commands/window_commands.hpp"
#include "korvanta/host/app_handle.hpp"
#include "korvanta/host/window_event.hpp"
#include "korvanta/util/result.hpp"

namespace korvanta::commands {

inline constexpr double MAIN_WINDOW_HEIGHT = 560;
inline constexpr double SCREEN_EDGE_MARGIN = 20;

// The options "main" is rebuilt with when it has gone.
host::WindowOptions main_window_build_options();

// Builds "main" if it has gone, then puts the window `label` at the top right of
// the primary monitor (logical pixels), sizes it 460 x min(height, max(monitor
// height - 40, 360)), keeps it on top, shows, focuses and rounds it.
// Errors: "Window not found", "No monitor", or the host's text.
Result<void> position_main_window(host::AppHandle& app, std::string_view label, double height);

// Shows "main" where it is, focuses and rounds it; every error ignored. What
// the callers do when the placement fails.
void show_main_window_in_place(host::AppHandle& app);

// Hides a visible "main"; otherwise places and shows it (falling back to
// showing it in place, after "Failed to position window: {}").
void toggle_main_window(host::AppHandle& app);

// Every window: a close request hides it instead (answers true: refuse the
// close); "main" and "tags_window" hide when another window takes the focus,
// not when a keyboard grab does.
bool handle_window_event(host::AppHandle& app, std::string_view label, host::WindowEvent event);
// "tags_window" hides when it loses the focus.
void handle_tags_window_event(host::AppHandle& app, host::WindowEvent event);

}  // namespace korvanta::commands
