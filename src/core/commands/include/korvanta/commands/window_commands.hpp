#pragma once
// Bodies of the window commands. They run on the event-loop thread.
#include <string>

#include "korvanta/host/app_handle.hpp"
#include "korvanta/util/result.hpp"

namespace korvanta::commands {

inline constexpr const char* MAIN_WINDOW = "main";
inline constexpr const char* TAGS_WINDOW = "tags_window";
inline constexpr double MAIN_WINDOW_WIDTH = 460;
inline constexpr double MAIN_WINDOW_MIN_HEIGHT = 360;
inline constexpr double MAIN_WINDOW_MAX_HEIGHT = 640;

// Posts hide_main_window_on_main_thread to the event loop.
Result<void> hide_window(host::AppHandle& app);
// Hides "main" if it exists; errors ignored. Event-loop thread.
void hide_main_window_on_main_thread(host::AppHandle& app);
// Sizes "main" to 460 x clamp(height, 360, 640); no "main": success, nothing done.
Result<void> resize_window(host::AppHandle& app, double height);
// Focuses a visible "tags_window"; otherwise replaces it with a fresh one.
Result<void> open_tags_window(host::AppHandle& app);

// A fixed-size, frameless, always-on-top window without a taskbar button.
host::WindowOptions panel_window_options(std::string label, std::string url, double width, double height);
// The options "tags_window" is built with.
host::WindowOptions tags_window_options();

}  // namespace korvanta::commands
