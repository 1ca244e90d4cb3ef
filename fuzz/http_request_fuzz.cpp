// Request heads as any local client may send them to the test host.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "korvanta/testhost/http_request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view buffer(reinterpret_cast<const char*>(data), size);
  const korvanta::testhost::HttpLimits limits;
  // As in the server, the parser gets only the bytes up to the end of the blank line.
  if (const auto end = korvanta::testhost::find_head_end(buffer)) {
    if (*end > buffer.size()) __builtin_trap();
    if (auto request = korvanta::testhost::parse_request_head(buffer.substr(0, *end), limits)) {
      // The parser answers 413 to a larger length, so a request that comes back must be within the
      // limit.
      if (request->content_length > limits.max_body_bytes) __builtin_trap();
      (void)korvanta::testhost::percent_decode(request->path);
    }
  }
  (void)korvanta::testhost::percent_decode(buffer);
  return 0;
}
