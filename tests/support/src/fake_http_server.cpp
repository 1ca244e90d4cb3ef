/*
 * Runs one scripted HTTP exchange on a loopback socket, from a background thread. serve accepts a
 * single client, collects its request into received_, then sends the scripted reply or goes
 * silent. received_ has no lock: request reads it after joining the thread. stop_ is checked
 * between short waits, which lets the destructor end a pending accept or read.
 */
#include "korvanta/testing/fake_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace korvanta::testing {
namespace {

// Port 0 lets the kernel choose a free port; getsockname then writes the choice back into addr, in
// network byte order. The caller owns the returned descriptor.
int bound_socket(sockaddr_in& addr) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("bind failed");
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return fd;
}

// Waits up to 100 ms for fd to become readable.
bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 100) > 0;
}

std::size_t content_length(const std::string& head) {
  // The leading line break ties the match to the start of a header line, so X-Content-Length does
  // not count.
  for (const char* name : {"\r\nContent-Length:", "\r\ncontent-length:"}) {
    const auto at = head.find(name);
    if (at != std::string::npos) return std::strtoul(head.c_str() + at + std::string(name).size(), nullptr, 10);
  }
  return 0;
}

}  // namespace

FakeHttpServer::FakeHttpServer(Script script) : script_(std::move(script)) {
  sockaddr_in addr{};
  listen_fd_ = bound_socket(addr);
  port_ = ntohs(addr.sin_port);
  ::listen(listen_fd_, 4);
  thread_ = std::thread([this] { serve(); });
}

FakeHttpServer::~FakeHttpServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
}

// Blocks until the exchange is over, so a client must have connected first; with stall set, it
// must also have hung up.
std::string FakeHttpServer::request() {
  if (thread_.joinable()) thread_.join();
  return received_;
}

std::string FakeHttpServer::response(int status, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

void FakeHttpServer::serve() {
  int conn = -1;
  while (!stop_ && conn < 0) {
    if (readable(listen_fd_)) conn = ::accept(listen_fd_, nullptr, nullptr);
  }
  if (conn < 0) return;
  std::string data;
  std::size_t need = std::string::npos;
  char buf[65536];
  while (!stop_) {
    const auto head_end = data.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      // With the blank line found at 40 and a Content-Length of 10, need is 40 + 4 + 10 = 54
      // bytes.
      need = head_end + 4 + content_length(data.substr(0, head_end + 2));
      if (data.size() >= need) break;
    }
    if (!readable(conn)) continue;
    const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  received_ = data;
  if (script_.stall) {
    while (!stop_) {
      if (readable(conn) && ::recv(conn, buf, sizeof buf, 0) <= 0) break;  // the client gave up
    }
  } else {
    std::size_t sent = 0;
    while (sent < script_.reply.size()) {
      // MSG_NOSIGNAL turns a vanished client into an error return; SIGPIPE would end the test
      // process.
      const ssize_t n = ::send(conn, script_.reply.data() + sent, script_.reply.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
  }
  ::shutdown(conn, SHUT_RDWR);
  ::close(conn);
}

std::vector<std::string> header_names(const std::string& raw_request) {
  std::vector<std::string> names;
  std::size_t pos = raw_request.find("\r\n") + 2;
  while (true) {
    const std::size_t end = raw_request.find("\r\n", pos);
    if (end == std::string::npos || end == pos) break;
    names.push_back(raw_request.substr(pos, raw_request.find(':', pos) - pos));
    pos = end + 2;
  }
  return names;
}

// The port was bound but never listened on, so after the close a connect is refused unless another
// socket takes it.
int closed_port() {
  sockaddr_in addr{};
  const int fd = bound_socket(addr);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace korvanta::testing
