/*
 * Creates, shows and hides the popup in two halves: callers read a screen snapshot, compute size
 * and place and post closures, which then touch the window on the event loop. A showing takes a
 * number from show_generation_ that travels with both its present and its auto-hide, so the timer
 * of an older showing leaves a newer one alone. When the window is missing, show_at only asks for
 * its creation and shows nothing that time.
 */
#include "korvanta/selection/popup.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "korvanta/util/console.hpp"

namespace korvanta::selection {

host::WindowOptions selection_popup_window_options() {
  host::WindowOptions o;
  o.label = POPUP_LABEL;
  o.url = "index.html";
  o.title = "Korvanta";
  o.width = o.height = POPUP_SIZE;
  o.min_width = o.max_width = o.min_height = o.max_height = POPUP_SIZE;
  o.resizable = o.minimizable = o.maximizable = o.closable = false;
  o.decorations = false;
  o.skip_taskbar = true;
  o.shadow = false;
  o.visible = false;
  o.focus = false;
  o.transparent = true;
  o.always_on_top = true;
  o.accept_focus = false;
  o.utility = true;
  o.corner_radius = 10;
  return o;
}

void PopupController::ensure() {
  if (const host::ScreenSnapshot screen = app_.screen_snapshot(); find_window(screen, POPUP_LABEL) != nullptr) return;
  // The counter is raised before it is compared, so callers racing here cannot get more than three
  // requests through: those that read 0, 1 and 2. A creation that fails later has still used up
  // its request.
  if (create_attempts_.fetch_add(1) >= POPUP_MAX_CREATE_ATTEMPTS) return;
  run_on_main(app_, [this] { create_on_main(); });
}

void PopupController::schedule_precreation() {
  timer_.schedule(POPUP_PRECREATE_DELAY_SECS, [this] { ensure(); });
}

void PopupController::create_on_main() {
  // Several requests can be posted before the first one runs; the later ones find the window and
  // stop.
  if (app_.window_exists(POPUP_LABEL)) return;
  if (auto made = app_.create_window(selection_popup_window_options()); !made) {
    console::err("⚠️ Selection popup window unavailable: " + made.error());
    return;
  }
  console::out("[sel] popup window created");
}

void PopupController::show_at(std::int32_t x, std::int32_t y) {
  const host::ScreenSnapshot screen = app_.screen_snapshot();
  const host::WindowGeometry* popup = find_window(screen, POPUP_LABEL);
  if (popup == nullptr) {
    ensure();
    return;
  }
  const int s = popup_edge_length(popup->scale_factor);
  const PopupPlace place = place_popup(x, y, s, screen.monitors);
  // The generation is taken before the present is posted, so an auto-hide of
  // an older showing can never hide this one (see auto_hide_on_main).
  const std::uint64_t generation = show_generation_.fetch_add(1) + 1;
  run_on_main(app_, [this, generation, s, place] { present_on_main(generation, s, place); });
  timer_.schedule(POPUP_AUTO_HIDE_SECS, [this, generation] {
    // Spares the event loop a call for an outdated showing. A newer one can still begin after this
    // test, so auto_hide_on_main checks again.
    if (show_generation_.load() != generation) return;
    run_on_main(app_, [this, generation] { auto_hide_on_main(generation); });
  });
}

void PopupController::present_on_main(std::uint64_t generation, int size, PopupPlace place) {
  if (!app_.window_exists(POPUP_LABEL)) return;
  // The maximum keeps the number from going back if two presents run out of order.
  presented_generation_ = std::max(presented_generation_, generation);
  // The shell sizes and places in logical pixels: physical / its integer scale.
  double scale = 1.0;
  const host::ScreenSnapshot screen = app_.screen_snapshot();  // the window found points into it
  if (const auto* popup = find_window(screen, POPUP_LABEL); popup != nullptr) {
    // The lower bound avoids dividing by zero when a scale such as 0.75 floors to 0. At scale 2
    // the edge of 68 becomes 34 logical pixels; at 1.5 the edge of 51 is divided by 1.
    scale = std::max(1.0, std::floor(popup->scale_factor));
  }
  (void)app_.set_window_size(POPUP_LABEL, size / scale, size / scale);
  (void)app_.set_window_position(POPUP_LABEL, place.x / scale, place.y / scale);
  (void)app_.show_window(POPUP_LABEL);
  (void)app_.set_always_on_top(POPUP_LABEL, true);
  (void)app_.emit("selection-popup:show", "null");
}

void PopupController::auto_hide_on_main(std::uint64_t generation) {
  // An equal number passes, so a showing can hide itself; with 7 presented, the auto-hide of 6
  // stops here.
  if (presented_generation_ > generation) return;  // a newer showing is on screen
  host::hide_if_visible(app_, POPUP_LABEL);
}

}  // namespace korvanta::selection
