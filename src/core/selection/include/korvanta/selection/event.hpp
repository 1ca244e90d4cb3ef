#pragma once
// What the mouse hook tells the selection worker.
#include <cstdint>

namespace korvanta::selection {

enum class SelectionEventKind : std::uint32_t {
  Candidate = 0,   // the left button came up after a drag or a double click
  ButtonDown = 1,  // the left button went down
};

struct SelectionEvent {
  SelectionEventKind kind = SelectionEventKind::ButtonDown;
  std::int32_t x = 0;  // root position in physical pixels, as delivered
  std::int32_t y = 0;
  // X server time (ms, wraps) of the press that began this gesture; a
  // selection owned since then is fresh.
  std::uint32_t press_time = 0;

  bool operator==(const SelectionEvent&) const = default;
};

inline constexpr int DRAG_THRESHOLD_PX = 5;
inline constexpr std::size_t SELECTION_EVENT_CAPACITY = 4;

}  // namespace korvanta::selection
