#pragma once
// Putting data on the test display's CLIPBOARD with xclip, and clearing it.
#include <optional>
#include <string>

namespace korvanta::platform::testing {

// Runs xclip to own CLIPBOARD with data under target (empty: xclip's default,
// UTF8_STRING) and waits until it does; false (with a note on stderr) otherwise.
bool xclip_put(const std::string& display, const std::string& data, const std::string& target = {});

// What a paste with xclip gets for target: its standard output, or none when
// xclip fails or does not end within the time limit.
std::optional<std::string> xclip_get(const std::string& display, const std::string& target, int timeout_ms = 20000);

// Takes CLIPBOARD and lets it go, so that nobody owns it (xclip servers exit).
void clear_clipboard(const std::string& display);

}  // namespace korvanta::platform::testing
