/*
 * Relays TCP connections from a loopback port to target_ on the same host and imitates outages as
 * mode_ changes. One thread runs serve, which owns the links, multiplexes them with poll and looks
 * at mode_ and stopping_ in each round. Pass copies bytes both ways, Silent keeps connections open
 * without moving data, and Down closes them. port_of and with_port read and replace the port in a
 * service URL, so that a client can be pointed at the relay.
 */
#include "korvanta/testing/outage_relay.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <utility>
#include <vector>

#include "korvanta/testing/loopback_listener.hpp"

namespace korvanta::testing {
namespace {

// Group 1 is the host after // or @, group 2 the port. In //u:pw@db:5432/x the colon after u is
// passed over because no digit follows it.
const std::regex kHostPort(R"(((?:@|//)[^/:@]+:)(\d+))");

}  // namespace

OutageRelay::OutageRelay(std::uint16_t target_port) : target_(target_port) {
  const LoopbackListener listening = listen_on_loopback(64);
  listener_ = listening.fd;
  // Without a listener no thread starts and port_ keeps its initial value.
  if (listener_ < 0) return;
  port_ = listening.port;
  thread_ = std::thread([this] { serve(); });
}

OutageRelay::~OutageRelay() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) ::close(listener_);
}

std::uint16_t OutageRelay::port_of(const std::string& url) {
  std::smatch m;
  if (!std::regex_search(url, m, kHostPort)) return 0;
  return static_cast<std::uint16_t>(std::stoi(m[2]));
}

std::string OutageRelay::with_port(const std::string& url, std::uint16_t port) {
  std::smatch m;
  if (!std::regex_search(url, m, kHostPort)) return url;
  const auto at = static_cast<std::size_t>(m.position(2));
  return url.substr(0, at) + std::to_string(port) + url.substr(at + static_cast<std::size_t>(m.length(2)));
}

void OutageRelay::serve() {
  struct Link {
    int client = -1;
    int server = -1;  // -1: a silent link that never reached the service
  };
  std::vector<Link> links;
  const auto close_link = [](Link& l) {
    if (l.client >= 0) ::close(l.client);
    if (l.server >= 0) ::close(l.server);
    l.client = l.server = -1;
  };
  while (!stopping_) {
    // One snapshot per round keeps the poll events and the copying below in agreement.
    const Mode mode = mode_;
    if (mode == Mode::Down) {
      for (auto& l : links) close_link(l);
      links.clear();
    }
    std::vector<pollfd> fds{{listener_, POLLIN, 0}};
    for (const auto& l : links) {
      fds.push_back({l.client, static_cast<short>(mode == Mode::Pass ? POLLIN : 0), 0});
      // poll ignores an entry whose descriptor is -1, so every link can keep two slots and link i
      // stays at 1 + 2 * i.
      fds.push_back({l.server, static_cast<short>(mode == Mode::Pass && l.server >= 0 ? POLLIN : 0), 0});
    }
    if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
    const std::size_t polled = links.size();  // a link accepted below has no entry in fds yet
    if (fds[0].revents & POLLIN) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      const Mode now = mode_;  // a connection is served as the mode is when it comes
      if (client >= 0) {
        if (now == Mode::Down) {
          ::close(client);
        } else if (now == Mode::Silent) {
          links.push_back({client, -1});
        } else {
          const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
          sockaddr_in a{};
          a.sin_family = AF_INET;
          a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
          a.sin_port = htons(target_);
          if (server >= 0 && ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            links.push_back({client, server});
          } else {
            ::close(client);
            if (server >= 0) ::close(server);
          }
        }
      }
    }
    // Silent leaves unread bytes in the kernel's buffers; they move once the mode is Pass again.
    if (mode != Mode::Pass) continue;
    for (std::size_t i = 0; i < polled; ++i) {
      for (int side = 0; side < 2; ++side) {
        const short revents = fds[1 + 2 * i + static_cast<std::size_t>(side)].revents;
        if (!(revents & (POLLIN | POLLHUP | POLLERR))) continue;
        Link& l = links[i];
        const int from = side == 0 ? l.client : l.server;
        const int to = side == 0 ? l.server : l.client;
        // A silent link has no server, so its first data or hang-up under Pass closes it. The test
        // also covers side 1 after side 0 has closed the link.
        if (from < 0 || to < 0) {
          close_link(l);
          continue;
        }
        char buf[65536];
        const ssize_t n = ::read(from, buf, sizeof buf);
        if (n <= 0) {
          close_link(l);
          continue;
        }
        const char* p = buf;
        std::size_t left = static_cast<std::size_t>(n);
        while (left > 0) {
          const ssize_t w = ::write(to, p, left);
          if (w <= 0) break;
          p += w;
          left -= static_cast<std::size_t>(w);
        }
      }
    }
    // Erasing waits until the loop is done because the link indexes must match fds.
    std::erase_if(links, [](const Link& l) { return l.client < 0; });
  }
  for (auto& l : links) close_link(l);
}

}  // namespace korvanta::testing
