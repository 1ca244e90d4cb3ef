#pragma once
// What the core needs of the desktop host: the event-loop thread, the windows
// by label, and events to every page. The GTK shell implements it; the test
// host implements it as a host where no window exists.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvanta/util/result.hpp"

namespace korvanta::host {

// Options for a window built in code. Sizes are logical pixels of the inner area.
struct WindowOptions {
  std::string label;
  std::string url;  // page of the embedded front end, e.g. "index.html#/settings"
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  bool resizable = true;
  bool minimizable = true;
  bool maximizable = true;
  bool closable = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool shadow = true;
  bool visible = true;
  bool focus = true;
  // The window hides itself when it loses the keyboard focus.
  bool hide_on_focus_loss = false;
  // false: the window never takes the keyboard focus, not even on a click.
  bool accept_focus = true;
  // A small tool window (utility type): kept out of the window list and not
  // counted as focusable by the window manager.
  bool utility = false;
  // Corner radius (logical pixels) of a transparent window's shape on a screen
  // without a compositor; 0 keeps it square.
  int corner_radius = 0;
};

// A monitor rectangle in physical pixels plus its scale factor.
struct Monitor {
  int x = 0, y = 0, width = 0, height = 0;
  double scale_factor = 1.0;
};

// A window as the shell last saw it: outer rectangle in physical pixels.
struct WindowGeometry {
  std::string label;
  bool visible = false;
  int x = 0, y = 0, width = 0, height = 0;
  double scale_factor = 1.0;
};

// What other threads may read of the windows and monitors; the shell republishes
// it whenever a window is configured, mapped, unmapped or presented.
struct ScreenSnapshot {
  std::vector<WindowGeometry> windows;
  std::optional<std::vector<Monitor>> monitors;  // none: not readable
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // --- any thread -------------------------------------------------------
  // Queues fn to run on the event-loop thread. The error is a text when the
  // loop can no longer take work. fn must not throw.
  virtual Result<void> post_to_main(std::function<void()> fn) = 0;
  // Sends a named event with a JSON payload (JSON text) to every page.
  virtual Result<void> emit(std::string_view event, std::string_view payload_json) = 0;
  // Ends the event loop; the process then exits with this code.
  virtual void request_exit(int code) = 0;

  // --- event-loop thread only -------------------------------------------
  // Every operation on a label that has no window answers "Window not found".
  virtual bool window_exists(std::string_view label) = 0;
  virtual Result<bool> is_window_visible(std::string_view label) = 0;
  virtual Result<void> show_window(std::string_view label) = 0;
  virtual Result<void> hide_window(std::string_view label) = 0;
  virtual Result<void> focus_window(std::string_view label) = 0;
  // Removes the window at once, without a close request (no hide-instead-of-close).
  virtual Result<void> destroy_window(std::string_view label) = 0;
  virtual Result<void> create_window(const WindowOptions& options) = 0;
  virtual Result<void> set_window_size(std::string_view label, double width, double height) = 0;  // logical
  virtual Result<void> set_window_position(std::string_view label, double x, double y) = 0;       // logical
  virtual Result<void> set_always_on_top(std::string_view label, bool on) = 0;
  // The primary monitor as seen from that window; none when there is no monitor.
  virtual Result<std::optional<Monitor>> primary_monitor(std::string_view label) = 0;
  // Rounds the window's corners where the platform can; failures are ignored.
  virtual void apply_rounded_corners(std::string_view label) = 0;

  // --- additions with defaults for hosts without a desktop ------------------
  // Any thread: the windows and monitors as last published (empty by default).
  virtual ScreenSnapshot screen_snapshot() { return {}; }
  // Any thread: whether the caller runs on the event-loop thread.
  virtual bool on_main_thread() const { return false; }
  // Event-loop thread: the desktop's double-click time in milliseconds.
  virtual int double_click_time_ms() { return 400; }
  // Event-loop thread: puts plain text on the system clipboard (CLIPBOARD).
  virtual Result<void> write_clipboard_text(std::string_view) { return fail("no clipboard in this host"); }
};

}  // namespace korvanta::host
