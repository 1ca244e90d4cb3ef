#pragma once
// Where the popup goes: next to the pointer, kept inside the monitor that holds
// the pointer. All values are physical pixels.
#include <cstdint>
#include <optional>
#include <vector>

#include "korvanta/host/app_handle.hpp"
#include "korvanta/host/process_flags.hpp"

namespace korvanta::selection {

inline constexpr int POPUP_SIZE = 34;      // logical pixels, the window's edge
inline constexpr int POPUP_OFFSET_X = 12;  // physical, not scaled
inline constexpr int POPUP_OFFSET_Y = 16;
inline constexpr int POPUP_EDGE_MARGIN = 4;

// 34 times the scale, halves away from zero; 34 when the scale is unknown.
int popup_edge_length(std::optional<double> scale_factor);

struct PopupPlace {
  std::int32_t x = 0, y = 0;
  bool operator==(const PopupPlace&) const = default;
};

// The popup's top-left corner for a pointer at (x, y) and edge s.
PopupPlace place_popup(std::int32_t x, std::int32_t y, int s,
                       const std::optional<std::vector<host::Monitor>>& monitors);

// Point tests on the published window rectangles (both edges inside).
bool is_point_in_window(const host::WindowGeometry& window, std::int32_t x, std::int32_t y);
bool is_point_in_selection_popup(const host::ScreenSnapshot& screen, std::int32_t x, std::int32_t y);
bool is_point_in_app_window(const host::ScreenSnapshot& screen, std::int32_t x, std::int32_t y);
const host::WindowGeometry* find_window(const host::ScreenSnapshot& screen, std::string_view label);
// The answer points into the snapshot: a temporary one would leave it dangling.
const host::WindowGeometry* find_window(host::ScreenSnapshot&& screen, std::string_view label) = delete;

inline constexpr const char* POPUP_LABEL = host::SELECTION_POPUP_LABEL;

}  // namespace korvanta::selection
