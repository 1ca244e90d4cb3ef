/*
 * Holds one process-wide text slot behind a mutex: a store overwrites what is there, and a take
 * empties it.
 */
#include "korvanta/selection/captured_selection.hpp"

#include <mutex>

namespace korvanta::selection {
namespace {

struct CapturedSelection {
  std::mutex mutex;
  std::optional<std::string> text;
};

CapturedSelection CAPTURED_SELECTION;

}  // namespace

void store_captured_selection(std::string text) {
  const std::lock_guard lock(CAPTURED_SELECTION.mutex);
  CAPTURED_SELECTION.text = std::move(text);
}

std::optional<std::string> take_captured_selection() {
  const std::lock_guard lock(CAPTURED_SELECTION.mutex);
  std::optional<std::string> out = std::move(CAPTURED_SELECTION.text);
  // Moving from an optional leaves it engaged, so without the reset a second take would return a
  // moved-from string.
  CAPTURED_SELECTION.text.reset();
  return out;
}

}  // namespace korvanta::selection
