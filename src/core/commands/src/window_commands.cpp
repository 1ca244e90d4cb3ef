#include "korvanta/commands/window_commands.hpp"

#include <algorithm>

namespace korvanta::commands {
host::WindowOptions panel_window_options(std::string label, std::string url, double width, double height) {
  host::WindowOptions o;
  o.label = std::move(label);
  o.url = std::move(url);
  o.width = width;
  o.height = height;
  o.resizable = false;
  o.minimizable = false;
  o.maximizable = false;
  o.decorations = false;
  o.transparent = false;
  o.always_on_top = true;
  o.skip_taskbar = true;
  return o;
}

host::WindowOptions tags_window_options() {
  host::WindowOptions o = panel_window_options(TAGS_WINDOW, "index.html#/settings", 350, 300);
  o.hide_on_focus_loss = true;
  return o;
}

void hide_main_window_on_main_thread(host::AppHandle& app) {
  if (app.window_exists(MAIN_WINDOW)) (void)app.hide_window(MAIN_WINDOW);
}

Result<void> hide_window(host::AppHandle& app) {
  host::AppHandle* handle = &app;
  // The hide happens after this command has replied.
  return app.post_to_main([handle] { hide_main_window_on_main_thread(*handle); });
}

Result<void> resize_window(host::AppHandle& app, double height) {
  if (!app.window_exists(MAIN_WINDOW)) return {};
  // Raised to the minimum first, then lowered to the maximum (a NaN ends up at the minimum).
  double h = height;
  if (!(h >= MAIN_WINDOW_MIN_HEIGHT)) h = MAIN_WINDOW_MIN_HEIGHT;
  h = std::min(h, MAIN_WINDOW_MAX_HEIGHT);
  auto sized = app.set_window_size(MAIN_WINDOW, MAIN_WINDOW_WIDTH, h);
  if (!sized) return sized;
  app.apply_rounded_corners(MAIN_WINDOW);
  return {};
}

Result<void> open_tags_window(host::AppHandle& app) {
  if (app.window_exists(TAGS_WINDOW)) {
    auto visible = app.is_window_visible(TAGS_WINDOW);
    if (visible.ok() && *visible) {
      (void)app.focus_window(TAGS_WINDOW);
      return {};
    }
    // A hidden settings window is replaced, so the page loads anew.
    (void)app.destroy_window(TAGS_WINDOW);
  }
  return app.create_window(tags_window_options());
}

}  // namespace korvanta::commands
