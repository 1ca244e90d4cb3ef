#pragma once
// A small, strict HTTP/1.1 request reader for the test host: one request per
// connection, bodies by Content-Length only, bounded sizes.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvanta/util/result.hpp"

namespace korvanta::testhost {

struct HttpLimits {
  std::size_t max_head_bytes = 16 * 1024;
  // A call may carry a clip's whole text (Edit of a long text), as the desktop bridge does.
  std::size_t max_body_bytes = 64 * 1024 * 1024;
  std::size_t max_headers = 100;
};

struct HttpError {
  int status = 400;
  std::string reason;
};

struct HttpRequest {
  std::string method;
  std::string target;                                        // as sent
  std::string path;                                          // target without query and fragment, still percent-encoded
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::size_t content_length = 0;
  std::string body;

  // The first header of that (lower-case) name.
  std::optional<std::string_view> header(std::string_view lower_name) const;
};

// Where the head ends ("\r\n\r\n"), counting the blank line; none while incomplete.
std::optional<std::size_t> find_head_end(std::string_view buffer);

// Parses the request line and the headers (the text up to and including the
// blank line). Refuses what this server does not speak: other versions than
// HTTP/1.0 and 1.1, folded headers, transfer codings, a bad or too large
// Content-Length.
Result<HttpRequest, HttpError> parse_request_head(std::string_view head, const HttpLimits& limits);

// %XX decoding of a path segment; a bad escape is an error.
Result<std::string> percent_decode(std::string_view s);

}  // namespace korvanta::testhost
