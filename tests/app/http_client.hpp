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

// A client socket connected to 127.0.0.1:port with send and receive time-outs,
// optionally with a small receive buffer; -1 when the connection fails.
int connect_loopback(unsigned short port, int timeout_seconds, int receive_buffer = 0);
// Sends everything it can; stops quietly when the peer goes away.
void send_all(int fd, const std::string& data);

HttpAnswer send_raw(unsigned short port, const std::string& request);
HttpAnswer http_get(unsigned short port, const std::string& path);
HttpAnswer http_invoke(unsigned short port, const std::string& command, const std::string& json_body,
                       const std::string& window_label = "");

}  // namespace korvanta::testing
