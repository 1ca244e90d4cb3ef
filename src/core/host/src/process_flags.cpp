#include "korvanta/host/process_flags.hpp"

#include "korvanta/host/app_handle.hpp"

#include <utility>

namespace korvanta::host {

std::atomic<bool> SECRET_FILTER_ENABLED{false};
std::atomic<bool> SELECTION_POPUP_ENABLED{true};

void apply_selection_popup_enabled(AppHandle& app, bool enabled) {
  SELECTION_POPUP_ENABLED.store(enabled, std::memory_order_relaxed);
  if (enabled) return;
  AppHandle* handle = &app;
  auto hide = [handle] {
    constexpr const char* kPopup = "selection_popup";
    if (!handle->window_exists(kPopup)) return;
    auto visible = handle->is_window_visible(kPopup);
    if (visible.ok() && *visible) (void)handle->hide_window(kPopup);
  };
  // Work posted from the event-loop thread itself runs at once.
  if (app.on_main_thread()) {
    hide();
    return;
  }
  (void)app.post_to_main(std::move(hide));
}

}  // namespace korvanta::host
