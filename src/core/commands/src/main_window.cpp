/*
 * Places, shows and hides the main panel and answers window events. Toggling asks the host for the
 * current visibility, since no state is kept here, and then hides the window or goes through
 * position_main_window. If placing fails, the window is shown wherever it is.
 */
#include "korvanta/commands/main_window.hpp"

#include <algorithm>
#include <string>

#include "korvanta/commands/window_commands.hpp"
#include "korvanta/util/console.hpp"

namespace korvanta::commands {

host::WindowOptions main_window_build_options() {
  host::WindowOptions o = panel_window_options(MAIN_WINDOW, "index.html", MAIN_WINDOW_WIDTH, MAIN_WINDOW_HEIGHT);
  // Equal minimum and maximum width pin the width at 460, while the height may range from 360 to
  // 640.
  o.min_width = MAIN_WINDOW_WIDTH;
  o.min_height = MAIN_WINDOW_MIN_HEIGHT;
  o.max_width = MAIN_WINDOW_WIDTH;
  o.max_height = MAIN_WINDOW_MAX_HEIGHT;
  o.shadow = false;
  return o;
}

Result<void> position_main_window(host::AppHandle& app, std::string_view label, double height) {
  if (!app.window_exists(MAIN_WINDOW)) {
    if (auto built = app.create_window(main_window_build_options()); !built) return built;
  }
  // Checked after the build, because `label` may name the window that was just created.
  if (!app.window_exists(label)) return fail("Window not found");

  auto found = app.primary_monitor(label);
  if (!found) return fail(found.error());
  // Two layers: the outer result is a host failure, the inner empty value means that no monitor
  // was found.
  if (!*found) return fail("No monitor");
  const host::Monitor& m = **found;
  // A zero or negative scale counts as 1, which keeps the divisions below valid.
  const double scale = m.scale_factor > 0 ? m.scale_factor : 1.0;
  const double mx = m.x / scale, my = m.y / scale, mw = m.width / scale, mh = m.height / scale;

  // A 3840x2160 monitor at the origin with scale 2 is 1920x1080 logical, so x = 1920 - 460 - 20 =
  // 1440 and y = 20.
  const double x = mx + mw - MAIN_WINDOW_WIDTH - SCREEN_EDGE_MARGIN;
  const double y = my + SCREEN_EDGE_MARGIN;
  if (auto moved = app.set_window_position(label, x, y); !moved) return moved;
  // With a logical monitor height of 500, a requested 560 becomes min(560, max(460, 360)) = 460.
  // At 300 the floor of 360 applies, even though the window is then taller than the monitor.
  const double h = std::min(height, std::max(mh - 2 * SCREEN_EDGE_MARGIN, MAIN_WINDOW_MIN_HEIGHT));
  if (auto sized = app.set_window_size(label, MAIN_WINDOW_WIDTH, h); !sized) return sized;

  if (auto on_top = app.set_always_on_top(label, true); !on_top) return on_top;
  if (auto shown = app.show_window(label); !shown) return shown;
  if (auto focused = app.focus_window(label); !focused) return focused;
  app.apply_rounded_corners(label);
  return {};
}

void show_main_window_in_place(host::AppHandle& app) {
  if (!app.window_exists(MAIN_WINDOW)) return;
  (void)app.show_window(MAIN_WINDOW);
  (void)app.focus_window(MAIN_WINDOW);
  app.apply_rounded_corners(MAIN_WINDOW);
}

void toggle_main_window(host::AppHandle& app) {
  if (app.window_exists(MAIN_WINDOW)) {
    auto visible = app.is_window_visible(MAIN_WINDOW);
    // A failed visibility query counts as hidden, so the toggle then tries to show the window.
    if (visible.ok() && *visible) {
      (void)app.hide_window(MAIN_WINDOW);
      return;
    }
  }
  auto placed = position_main_window(app, MAIN_WINDOW, MAIN_WINDOW_HEIGHT);
  if (placed) return;
  console::err("Failed to position window: " + placed.error());
  show_main_window_in_place(app);
}

void handle_tags_window_event(host::AppHandle& app, host::WindowEvent event) {
  if (event == host::WindowEvent::focus_lost && app.window_exists(TAGS_WINDOW)) (void)app.hide_window(TAGS_WINDOW);
}

bool handle_window_event(host::AppHandle& app, std::string_view label, host::WindowEvent event) {
  switch (event) {
    case host::WindowEvent::close_requested:
      (void)app.hide_window(label);
      return true;
    case host::WindowEvent::focus_lost:
      if (label == MAIN_WINDOW) (void)app.hide_window(label);
      if (label == TAGS_WINDOW) handle_tags_window_event(app, event);
      return false;
    case host::WindowEvent::focus_lost_to_grab:
      // Our own shortcut or a tray host's menu grabs the keyboard for a moment;
      // the panel stays, and the shortcut's toggle decides.
      return false;
  }
  return false;
}

}  // namespace korvanta::commands
