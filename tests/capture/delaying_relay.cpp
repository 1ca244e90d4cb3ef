/*
 * Relays TCP connections to a port on the same machine, with one thread accepting and one more for
 * each connection. That thread copies bytes both ways and checks the first bytes the client sends
 * against the current rules: hold the request, answer it with a failure status, or delay a PUT and
 * pass it on. Rules are set from the test's thread and copied under a mutex; the counters and the
 * stop flag are atomic. Each wait on a connection in the relay loops is short, so the destructor
 * can end and join every thread.
 */
#include "delaying_relay.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <string>

#include "korvanta/testing/loopback_listener.hpp"

namespace korvanta::capture::testing {
namespace {

// Repeats because write may take only part of the data. Returns false as soon as a write fails or
// takes nothing.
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
  // Without a listener no thread is started and the port stays 0; the destructor checks for both.
  if (listener_ < 0) return;
  port_ = listening.port;
  acceptor_ = std::thread([this] { accept_loop(); });
}

// The order matters: the flag ends the connection loops, and shutdown wakes the blocked accept.
// The acceptor is joined before the list of threads is walked, since it adds to that list. The
// listener is closed last, when no thread uses it.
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

// There is one such rule at a time, so a new call replaces the last. Methods given to hold add up
// instead.
void DelayingRelay::refuse_puts_to(const std::string& fragment, int status) {
  const std::lock_guard lock(rules_mutex_);
  refused_fragment_ = fragment;
  refused_status_ = status;
}

void DelayingRelay::hold(const std::string& method) {
  const std::lock_guard lock(rules_mutex_);
  held_methods_.push_back(method);
}

void DelayingRelay::hold_until_given_up(int client) {
  ++holding_;
  char buf[4096];
  while (!stopping_) {
    pollfd fd{client, POLLIN, 0};
    // Wakes every 50 ms to look at the stop flag, even if the client sends nothing.
    if (::poll(&fd, 1, 50) <= 0) continue;
    if (::read(client, buf, sizeof buf) <= 0) break;  // the client closed its end
  }
  --holding_;
}

void DelayingRelay::answer_with_status(int client, std::string head, int status) {
  // The body follows the headers unless the client waits for a go-ahead.
  char buf[65536];
  std::size_t end = head.find("\r\n\r\n");
  while (end == std::string::npos && !stopping_) {
    const ssize_t n = ::read(client, buf, sizeof buf);
    if (n <= 0) return;
    head.append(buf, static_cast<std::size_t>(n));
    end = head.find("\r\n\r\n");
  }
  if (end == std::string::npos) return;
  std::string lower = head.substr(0, end);
  for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  // A client that sent this header waits before sending its body, so reading on would stall both
  // sides. Otherwise the body is read first, because closing with unread data can reset the
  // connection and lose the answer.
  if (lower.find("expect: 100-continue") == std::string::npos) {
    std::size_t length = 0;
    if (const auto at = lower.find("content-length:"); at != std::string::npos) {
      length = std::strtoull(lower.c_str() + at + 15, nullptr, 10);
    }
    // Part of the body may have come with the headers: with 300 bytes read and the headers ending
    // at 200, 96 are already here after the 4-byte separator.
    std::size_t have = head.size() - (end + 4);
    while (have < length && !stopping_) {
      const ssize_t n = ::read(client, buf, sizeof buf);
      if (n <= 0) return;
      have += static_cast<std::size_t>(n);
    }
  }
  const std::string answer = "HTTP/1.1 " + std::to_string(status) +
                             " Refused\r\nContent-Type: text/plain\r\nContent-Length: 8\r\n"
                             "Connection: close\r\n\r\nrefused\n";
  (void)write_all(client, answer.data(), answer.size());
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
        const std::string_view request(buf, static_cast<std::size_t>(n));
        std::string refused;
        int status = 0;
        bool held = false;
        {
          // The rules are copied so that the lock is not kept during a hold or a delay, which
          // would block other connections and the test.
          const std::lock_guard lock(rules_mutex_);
          refused = refused_fragment_;
          status = refused_status_;
          for (const auto& method : held_methods_) held = held || request.starts_with(method + " ");
        }
        if (held) {
          hold_until_given_up(client);
          closed = true;
          break;
        }
        if (request.starts_with("PUT ")) {
          ++puts_;
          // Only the request line is searched, so the fragment does not match in a header or the
          // body.
          const std::string_view target = request.substr(0, request.find("\r\n"));
          if (status != 0 && !refused.empty() && target.find(refused) != std::string_view::npos) {
            answer_with_status(client, std::string(request), status);
            closed = true;
            break;
          }
          // Sleeps in this connection's thread, so other connections go on meanwhile.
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
