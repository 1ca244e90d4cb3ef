#include "korvanta/commands/window_commands.hpp"

#include <algorithm>

namespace korvanta::commands {
namespace {
constexpr const char* kMain = "main";
constexpr const char* kTags = "tags_window";
}  // namespace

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
  host::WindowOptions o = panel_window_options(kTags, "index.html#/settings", 350, 300);
  o.hide_on_focus_loss = true;
  return o;
}

void hide_main_window_on_main_thread(host::AppHandle& app) {
  if (app.window_exists(kMain)) (void)app.hide_window(kMain);
}

Result<void> hide_window(host::AppHandle& app) {
  host::AppHandle* handle = &app;
  // The hide happens after this command has replied.
  return app.post_to_main([handle] { hide_main_window_on_main_thread(*handle); });
}

Result<void> resize_window(host::AppHandle& app, double height) {
  if (!app.window_exists(kMain)) return {};
  // Raised to the minimum first, then lowered to the maximum (a NaN ends up at the minimum).
  double h = height;
  if (!(h >= MAIN_WINDOW_MIN_HEIGHT)) h = MAIN_WINDOW_MIN_HEIGHT;
  h = std::min(h, MAIN_WINDOW_MAX_HEIGHT);
  auto sized = app.set_window_size(kMain, MAIN_WINDOW_WIDTH, h);
  if (!sized) return sized;
  app.apply_rounded_corners(kMain);
  return {};
}

Result<void> open_tags_window(host::AppHandle& app) {
  if (app.window_exists(kTags)) {
    auto visible = app.is_window_visible(kTags);
    if (visible.ok() && *visible) {
      (void)app.focus_window(kTags);
      return {};
    }
    // A hidden settings window is replaced, so the page loads anew.
    (void)app.destroy_window(kTags);
  }
  return app.create_window(tags_window_options());
}

}  // namespace korvanta::commands
