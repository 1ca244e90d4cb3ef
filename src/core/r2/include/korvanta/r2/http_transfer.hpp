#pragma once
// One HTTP exchange over a fresh libcurl handle: exactly the given headers go
// out (libcurl's own "Expect" and "Accept" are dropped), the path is sent as
// is, and every phase has a time-out so a stalled store cannot hang a caller.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace korvanta::r2 {

struct TransferLimits {
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
  // Aborts when fewer than this many bytes per second move for the whole window.
  long low_speed_bytes_per_second = 1024;
  std::chrono::seconds low_speed_window{30};
  // Cap on the whole exchange; leaves room for a 33 MB object on a slow line.
  std::chrono::milliseconds total_timeout{std::chrono::minutes(5)};
  // Largest answer body accepted (0: no cap). Checked against the announced
  // length and while reading, so a hostile object cannot take all memory.
  std::size_t max_body_bytes = 0;
};

struct HttpRequest {
  std::string method;  // "PUT", "GET" or "DELETE"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::span<const std::uint8_t> body;                        // sent with PUT only
};

struct HttpResponse {
  long status = 0;                    // 0 when no response arrived
  std::vector<std::uint8_t> body;
  std::optional<std::string> error;   // the client's error text when the exchange failed
};

HttpResponse perform_http(const HttpRequest& request, const TransferLimits& limits);

}  // namespace korvanta::r2
