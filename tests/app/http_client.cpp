/*
 * Opens blocking loopback sockets and speaks just enough HTTP/1.1 to test a server. http_get and
 * http_invoke build the request text for send_raw, which sends it, reads until the server closes
 * or a time-out passes, and then splits the answer.
 */
#include "http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

namespace korvanta::testing {

int connect_loopback(unsigned short port, int timeout_seconds, int receive_buffer) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Set before connecting, because the TCP window scale is settled during the handshake.
  if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  timeval tv{timeout_seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void send_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return; SIGPIPE would end the test process.
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

HttpAnswer send_raw(unsigned short port, const std::string& request) {
  HttpAnswer a;
  const int fd = connect_loopback(port, 15);
  if (fd < 0) return a;
  send_all(fd, request);
  char buf[8192];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // Zero is the server closing, negative an error or the 15 s time-out; either way, what has
    // arrived is parsed.
    if (n <= 0) break;
    a.raw.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);

  const auto head_end = a.raw.find("\r\n\r\n");
  if (a.raw.rfind("HTTP/1.1 ", 0) != 0 || head_end == std::string::npos) return a;
  // Skips the 9 characters of "HTTP/1.1 "; atoi stops at the next space, so "HTTP/1.1 404 Not
  // Found" gives 404.
  a.status = std::atoi(a.raw.c_str() + 9);
  a.body = a.raw.substr(head_end + 4);
  const std::string head = a.raw.substr(0, head_end);
  std::string lower = head;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Searches the lower-case copy but cuts the value from head, whose offsets are the same; 16 is
  // the length of the searched text.
  const auto ct = lower.find("\r\ncontent-type: ");
  if (ct != std::string::npos) {
    const auto start = ct + 16;
    // For the last header find returns npos, and substr then takes the rest of the head.
    a.content_type = head.substr(start, head.find("\r\n", start) - start);
  }
  return a;
}

HttpAnswer http_get(unsigned short port, const std::string& path) {
  return send_raw(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

HttpAnswer http_invoke(unsigned short port, const std::string& command, const std::string& json_body,
                       const std::string& window_label) {
  std::string req = "POST /invoke/" + command + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
  if (!window_label.empty()) req += "X-Window-Label: " + window_label + "\r\n";
  req += "Content-Length: " + std::to_string(json_body.size()) + "\r\n\r\n" + json_body;
  return send_raw(port, req);
}

}  // namespace korvanta::testing
