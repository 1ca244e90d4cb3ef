#include "korvanta/selection/classifier.hpp"

#include <cstdlib>

namespace korvanta::selection {

std::optional<SelectionEvent> HookClassifier::classify(const ButtonInput& input, bool enabled) {
  if (!enabled || input.button != 1) return std::nullopt;
  if (input.press) {
    press_ = Press{input.x, input.y, input.time};
    return SelectionEvent{SelectionEventKind::ButtonDown, input.x, input.y, input.time};
  }
  if (!press_) return std::nullopt;
  const Press press = *press_;
  press_.reset();

  const bool drag =
      std::abs(input.x - press.x) >= DRAG_THRESHOLD_PX || std::abs(input.y - press.y) >= DRAG_THRESHOLD_PX;
  // Unsigned difference: correct across the 32-bit wrap of server time; a
  // release stamped before the previous one is far in the future, never double.
  bool double_click = false;
  if (last_release_) {
    const std::uint32_t elapsed = input.time - last_release_->time;
    double_click = elapsed <= double_click_ms_ && std::abs(input.x - last_release_->x) < DRAG_THRESHOLD_PX &&
                   std::abs(input.y - last_release_->y) < DRAG_THRESHOLD_PX;
  }
  last_release_ = Release{input.x, input.y, input.time};
  if (!drag && !double_click) return std::nullopt;
  return SelectionEvent{SelectionEventKind::Candidate, input.x, input.y, press.time};
}

}  // namespace korvanta::selection
