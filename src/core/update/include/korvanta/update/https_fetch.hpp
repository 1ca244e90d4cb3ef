#pragma once
// The updater's HTTPS GET on the shared HTTP client: https only (also after redirects),
// time-outs and a size cap on every transfer.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvanta/util/result.hpp"

namespace korvanta::update {

struct FetchLimits {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{30'000};
  // A transfer slower than low_speed_bytes per second for low_speed_time ends (off when zero).
  long low_speed_bytes = 0;
  std::chrono::seconds low_speed_time{0};
  std::uint64_t max_bytes = 64 * 1024;
  // When set, the body must be exactly this long (and is never read beyond it).
  std::optional<std::uint64_t> exact_bytes;
  int max_redirects = 5;
};

struct FetchRequest {
  std::string url;
  std::string ca_file;  // empty: the system's trusted certificates
  FetchLimits limits;
  // Called with the bytes received so far after each chunk; must not throw.
  std::function<void(std::uint64_t)> on_chunk;
};

Result<std::vector<std::uint8_t>> https_get(const FetchRequest& request);

}  // namespace korvanta::update
