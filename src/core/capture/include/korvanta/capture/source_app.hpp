#pragma once
// Naming the application a clip comes from, by the foreground window's title.
#include <optional>
#include <string>
#include <string_view>

namespace korvanta::capture {

class ForegroundWindow;

struct SourceApp {
  std::string source_app;     // short application name
  std::string source_window;  // the whole window title
  bool operator==(const SourceApp&) const = default;
};

// The application name derived from a (valid UTF-8) window title.
std::string source_app_from_title(std::string_view title);

// The pair for the current foreground window; none without a window or with an empty title.
std::optional<SourceApp> foreground_source_app(ForegroundWindow& window);

}  // namespace korvanta::capture
