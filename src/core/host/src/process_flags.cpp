/*
 * Holds two process-wide flags and hides the selection popup when its flag is switched off. The
 * hide goes through run_on_main, because window calls belong on the event-loop thread.
 */
#include "korvanta/host/process_flags.hpp"

#include "korvanta/host/app_handle.hpp"

#include <utility>

namespace korvanta::host {

std::atomic<bool> SECRET_FILTER_ENABLED{false};
std::atomic<bool> SELECTION_POPUP_ENABLED{true};

void apply_selection_popup_enabled(AppHandle& app, bool enabled) {
  SELECTION_POPUP_ENABLED.store(enabled, std::memory_order_relaxed);
  if (!enabled) hide_selection_popup(app);
}

void run_on_main(AppHandle& app, std::function<void()> fn) {
  // On the event-loop thread fn has finished when this returns; from another thread it may still
  // be queued.
  if (app.on_main_thread()) {
    fn();
    return;
  }
  (void)app.post_to_main(std::move(fn));
}

void hide_if_visible(AppHandle& app, std::string_view label) {
  if (!app.window_exists(label)) return;
  auto visible = app.is_window_visible(label);
  if (visible.ok() && *visible) (void)app.hide_window(label);
}

void hide_selection_popup(AppHandle& app) {
  AppHandle* handle = &app;
  // The queued job keeps only a pointer, so app must outlive it.
  run_on_main(app, [handle] { hide_if_visible(*handle, SELECTION_POPUP_LABEL); });
}

}  // namespace korvanta::host
