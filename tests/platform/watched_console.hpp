#pragma once
// The capture loop's console lines, kept for the test (and shown in its log).
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "korvanta/capture/ports.hpp"

namespace korvanta::platform::testing {

struct WatchedConsole : capture::Console {
  std::mutex mutex;
  std::vector<std::string> lines;
  void out(std::string_view line) override { add(line); }
  void err(std::string_view line) override { add(line); }
  void add(std::string_view line) {
    std::lock_guard lock(mutex);
    lines.emplace_back(line);
    std::printf("    | %.*s\n", static_cast<int>(line.size()), line.data());
  }
  bool seen(const std::string& line) {
    std::lock_guard lock(mutex);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

}  // namespace korvanta::platform::testing
