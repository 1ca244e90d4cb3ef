/*
 * Computes the popup's edge length and corner from the pointer, the scale and the monitor list,
 * and answers point tests on a screen snapshot. It only reads its arguments.
 */
#include "korvanta/selection/placement.hpp"

#include <algorithm>
#include <cmath>

namespace korvanta::selection {

int popup_edge_length(std::optional<double> scale_factor) {
  // The finite test also catches NaN, which the comparison with zero would let through. A scale of
  // 1.25 goes on to 42.5, rounded to 43.
  if (!scale_factor || !std::isfinite(*scale_factor) || *scale_factor <= 0) return POPUP_SIZE;
  return static_cast<int>(std::lround(*scale_factor * POPUP_SIZE));
}

PopupPlace place_popup(std::int32_t x, std::int32_t y, int s,
                       const std::optional<std::vector<host::Monitor>>& monitors) {
  // Also used when no monitor holds the pointer; this place is not clamped to an edge.
  const PopupPlace fallback{x + POPUP_OFFSET_X, y + POPUP_OFFSET_Y};
  if (!monitors) return fallback;
  for (const host::Monitor& m : *monitors) {
    // The far edges are outside: x = 1920 belongs to the monitor that starts there, not to the one
    // that ends there.
    if (!(m.x <= x && x < m.x + m.width && m.y <= y && y < m.y + m.height)) continue;
    // The far edge first, the near edge last: on a monitor too small for the
    // popup the left and top margins win.
    const std::int32_t px =
        std::max(std::min(m.x + m.width - s - POPUP_EDGE_MARGIN, x + POPUP_OFFSET_X), m.x + POPUP_EDGE_MARGIN);
    // On a 1920 x 1080 monitor at the origin, with s = 34 and the pointer at (1910, 1070), below
    // is 1086 and would end at 1120, past 1076, so the popup goes above the pointer at 1020.
    const std::int32_t below = y + POPUP_OFFSET_Y;
    const std::int32_t py0 = below + s <= m.y + m.height - POPUP_EDGE_MARGIN ? below : y - s - POPUP_OFFSET_Y;
    const std::int32_t py = std::max(std::min(m.y + m.height - s - POPUP_EDGE_MARGIN, py0), m.y + POPUP_EDGE_MARGIN);
    return PopupPlace{px, py};
  }
  return fallback;
}

bool is_point_in_window(const host::WindowGeometry& w, std::int32_t x, std::int32_t y) {
  // A hidden window holds no point, even though its rectangle is still in the snapshot.
  return w.visible && w.x <= x && x <= w.x + w.width && w.y <= y && y <= w.y + w.height;
}

const host::WindowGeometry* find_window(const host::ScreenSnapshot& screen, std::string_view label) {
  for (const auto& w : screen.windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

bool is_point_in_selection_popup(const host::ScreenSnapshot& screen, std::int32_t x, std::int32_t y) {
  const host::WindowGeometry* popup = find_window(screen, POPUP_LABEL);
  return popup != nullptr && is_point_in_window(*popup, x, y);
}

bool is_point_in_app_window(const host::ScreenSnapshot& screen, std::int32_t x, std::int32_t y) {
  return std::any_of(screen.windows.begin(), screen.windows.end(),
                     [&](const host::WindowGeometry& w) { return is_point_in_window(w, x, y); });
}

}  // namespace korvanta::selection
