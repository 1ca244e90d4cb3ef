#pragma once
// CAPTURED_SELECTION: the text of the last successful candidate, exactly as
// read, until the copy command takes it.
#include <optional>
#include <string>

namespace korvanta::selection {

// Replaces the captured text (waits for the lock).
void store_captured_selection(std::string text);
// The captured text, leaving none behind; none when nothing is captured.
std::optional<std::string> take_captured_selection();

}  // namespace korvanta::selection
