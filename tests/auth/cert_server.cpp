/*
 * Serves a canned HTTP reply to one connection at a time from a background thread, so that tests
 * can see how a client copes with good, bad or absent answers. The constructor binds a loopback
 * port and starts the thread, which waits in serve() and hands connections to answer(). The
 * setters change, under the mutex, what the next answer will copy. The destructor wakes the thread
 * through a pipe and joins it before closing what is left.
 */
#include "cert_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace korvanta::auth::testing {
namespace {

std::string reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

void write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that has
    // hung up into an error here instead of a SIGPIPE that would end the test program.
    const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

CertServer::CertServer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which is read back below for url().
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0) {
    throw std::runtime_error("bind/listen on 127.0.0.1");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // The pipe must exist before the thread starts, because serve() polls its read end.
  if (::pipe2(wake_fds_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  thread_ = std::thread([this] { serve(); });
}

CertServer::~CertServer() {
  (void)!::write(wake_fds_[1], "x", 1);
  // The thread fills held_ without a lock, so it must have ended before the loop below reads it.
  thread_.join();
  for (const int fd : held_) ::close(fd);
  ::close(listen_fd_);
  ::close(wake_fds_[0]);
  ::close(wake_fds_[1]);
}

void CertServer::set_reply(Reply reply) {
  std::lock_guard lock(mutex_);
  reply_ = std::move(reply);
}

void CertServer::set_location(std::string location) {
  std::lock_guard lock(mutex_);
  location_ = std::move(location);
}

std::string CertServer::url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/robot/v1/metadata/x509/test-certs";
}

void CertServer::serve() {
  while (true) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // The wake pipe is checked first, so shutting down wins over a waiting connection.
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) answer(fd);
  }
}

void CertServer::answer(int fd) {
  // Read the request head (bounded in size and time).
  std::string request;
  char buf[4096];
  // Reading ends at the blank line, at 64 KiB, after 2 seconds without data, or when the client
  // closes. The reply follows in each case, whatever was read.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    request.append(buf, static_cast<std::size_t>(n));
  }
  // Counted before the reply goes out, so a client that has its answer finds itself already
  // included in requests().
  ++requests_;
  Reply reply;
  std::string location;
  {
    // Copying under the lock keeps the setters from waiting while the reply is sent.
    std::lock_guard lock(mutex_);
    reply = reply_;
    location = location_;
  }
  if (reply.silent) {
    // The socket stays open so that the client sees silence; closing it would look like a dropped
    // connection.
    held_.push_back(fd);
    return;
  }
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
  out += "Content-Type: " + reply.content_type + "\r\n";
  if (!location.empty()) out += "Location: " + location + "\r\n";
  out += "Cache-Control: public, max-age=3600\r\n";
  out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  out += reply.body;
  write_all(fd, out);
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

}  // namespace korvanta::auth::testing
