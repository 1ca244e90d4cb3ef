#include "delaying_relay.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "korvanta/testing/loopback_listener.hpp"

namespace korvanta::capture::testing {
namespace {

bool write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

DelayingRelay::DelayingRelay(std::uint16_t target_port, std::chrono::milliseconds put_delay)
    : target_(target_port), delay_(put_delay) {
  const korvanta::testing::LoopbackListener listening = korvanta::testing::listen_on_loopback(16);
  listener_ = listening.fd;
  if (listener_ < 0) return;
  port_ = listening.port;
  acceptor_ = std::thread([this] { accept_loop(); });
}

DelayingRelay::~DelayingRelay() {
  stopping_ = true;
  if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  for (auto& t : links_) t.join();
  if (listener_ >= 0) ::close(listener_);
}

void DelayingRelay::accept_loop() {
  while (!stopping_) {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    const std::lock_guard lock(mutex_);
    links_.emplace_back([this, client] { relay(client); });
  }
}

void DelayingRelay::relay(int client) {
  const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(target_);
  if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(client);
    if (server >= 0) ::close(server);
    return;
  }
  bool first = true;
  char buf[65536];
  while (!stopping_) {
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    if (::poll(fds, 2, 100) <= 0) continue;
    bool closed = false;
    for (int side = 0; side < 2 && !closed; ++side) {
      if (!(fds[side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::read(fds[side].fd, buf, sizeof buf);
      if (n <= 0) {
        closed = true;
        break;
      }
      if (side == 0 && first) {
        first = false;
        if (std::string_view(buf, static_cast<std::size_t>(n)).starts_with("PUT ")) {
          ++puts_;
          std::this_thread::sleep_for(delay_);
        }
      }
      closed = !write_all(side == 0 ? server : client, buf, static_cast<std::size_t>(n));
    }
    if (closed) break;
  }
  ::close(client);
  ::close(server);
}

}  // namespace korvanta::capture::testing
