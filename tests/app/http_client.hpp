#pragma once
// A blocking HTTP/1.1 client for the test host's tests: one raw request per
// connection, the whole answer read until the server closes.
#include <string>

namespace korvanta::testing {

struct HttpAnswer {
  int status = 0;  // 0 when nothing usable came back
  std::string content_type;
  std::string body;
  std::string raw;
};

HttpAnswer send_raw(unsigned short port, const std::string& request);
HttpAnswer http_get(unsigned short port, const std::string& path);
HttpAnswer http_invoke(unsigned short port, const std::string& command, const std::string& json_body,
                       const std::string& window_label = "");

}  // namespace korvanta::testing
