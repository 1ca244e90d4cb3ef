/*
 * Relays TCP connections between a test's client and the database server, and can make the open
 * ones go quiet without closing them. One thread accepts clients and opens a matching connection
 * to the target; each pair then gets its own thread that copies bytes both ways. The mutex guards
 * the lists of pairs and threads, while atomic flags carry the silence and stop signals to the
 * running threads.
 */
#include "silent_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "korvanta/testing/loopback_listener.hpp"

namespace korvanta::db::testing {

// Shared by the list and the relay thread. The flag is atomic because silence() sets it while that
// thread reads it.
struct SilentProxy::Link {
  int client = -1;
  int server = -1;
  std::atomic<bool> silent{false};
};

// The host must be a dotted IPv4 address, since inet_pton resolves no names.
SilentProxy::SilentProxy(std::string target_host, std::uint16_t target_port)
    : host_(std::move(target_host)), target_port_(target_port) {
  const korvanta::testing::LoopbackListener listening = korvanta::testing::listen_on_loopback(16);
  listen_fd_ = listening.fd;
  if (listen_fd_ < 0) {
    // Port 0 stays: every connection through the proxy fails as well.
    ADD_FAILURE() << "the proxy cannot listen on the loopback: " << std::strerror(errno);
    return;
  }
  port_ = listening.port;
  acceptor_ = std::thread([this] { accept_loop(); });
}

SilentProxy::~SilentProxy() {
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  // The acceptor is joined first, so no pair or thread can be added while the lists are walked
  // below. Descriptors are closed only after the relay threads end; closed earlier, their numbers
  // could be reused under a running poll.
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    for (auto& l : links_) {
      ::shutdown(l->client, SHUT_RDWR);
      ::shutdown(l->server, SHUT_RDWR);
    }
  }
  for (auto& t : threads_) t.join();
  for (auto& l : links_) {
    ::close(l->client);
    ::close(l->server);
  }
  ::close(listen_fd_);
}

void SilentProxy::silence() {
  std::lock_guard lock(mutex_);
  for (auto& l : links_) l->silent = true;
}

void SilentProxy::accept_loop() {
  while (!stopping_) {
    const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(target_port_);
    ::inet_pton(AF_INET, host_.c_str(), &addr.sin_addr);
    if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(client);
      ::close(server);
      continue;
    }
    auto link = std::make_shared<Link>();
    link->client = client;
    link->server = server;
    std::lock_guard lock(mutex_);
    links_.push_back(link);
    threads_.emplace_back([this, link] {
      char buf[16384];
      pollfd fds[2] = {{link->client, POLLIN, 0}, {link->server, POLLIN, 0}};
      while (!stopping_) {
        // The 100 ms limit lets an idle relay notice the stop flag.
        if (::poll(fds, 2, 100) < 0) return;
        for (int i = 0; i < 2; ++i) {
          if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
          const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
          if (n <= 0) return;
          // Reading goes on while silent, so the sender's data is still taken and the connection
          // looks open to it.
          if (link->silent) continue;  // dropped on the floor
          const int to = i == 0 ? link->server : link->client;
          // send may take fewer bytes than asked, so the rest is sent in further rounds.
          // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
          for (ssize_t sent = 0; sent < n;) {
            const ssize_t w = ::send(to, buf + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
            if (w <= 0) return;
            sent += w;
          }
        }
      }
    });
  }
}

bool SilentProxy::target_of(const std::string& url, std::string& host, std::uint16_t& port) {
  const auto at = url.find('@');
  const auto start = at == std::string::npos ? url.find("://") + 3 : at + 1;
  const auto end = url.find('/', start);
  const std::string authority = url.substr(start, end - start);
  const auto colon = authority.rfind(':');
  if (colon == std::string::npos) return false;
  host = authority.substr(0, colon);
  port = static_cast<std::uint16_t>(std::stoi(authority.substr(colon + 1)));
  return true;
}

// The URL needs a slash after the port, because everything from there on is copied; user and
// password stay in front.
std::string SilentProxy::through(const std::string& url, std::uint16_t port) {
  const auto at = url.find('@');
  const auto start = at == std::string::npos ? url.find("://") + 3 : at + 1;
  const auto end = url.find('/', start);
  return url.substr(0, start) + "127.0.0.1:" + std::to_string(port) + url.substr(end);
}

}  // namespace korvanta::db::testing
