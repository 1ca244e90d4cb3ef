#pragma once
// Turns left-button presses and releases into selection events: a press is
// ButtonDown; a release after a drag (5 px on either axis) or as the second
// click of a double click is a Candidate. Owned by the hook thread alone, so
// its press and last-release records need no lock.
#include <cstdint>
#include <optional>

#include "korvanta/selection/event.hpp"

namespace korvanta::selection {

struct ButtonInput {
  bool press = true;
  int button = 1;  // 1 = left
  std::int32_t x = 0, y = 0;
  std::uint32_t time = 0;  // X server time in ms; wraps after 49.7 days
};

class HookClassifier {
 public:
  explicit HookClassifier(std::uint32_t double_click_ms) : double_click_ms_(double_click_ms) {}

  // The event to send for this input, if any; enabled is SELECTION_POPUP_ENABLED.
  std::optional<SelectionEvent> classify(const ButtonInput& input, bool enabled);

 private:
  struct Press {
    std::int32_t x = 0, y = 0;
    std::uint32_t time = 0;
  };
  struct Release {
    std::int32_t x = 0, y = 0;
    std::uint32_t time = 0;
  };
  std::uint32_t double_click_ms_;
  std::optional<Press> press_;
  std::optional<Release> last_release_;
};

}  // namespace korvanta::selection
