#pragma once
// A listening socket on 127.0.0.1 at a port the kernel picks, for the test
// peers (relays, proxies, servers) that stand in for a service.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace korvanta::testing {

struct LoopbackListener {
  int fd = -1;             // -1: it could not listen (errno says why)
  std::uint16_t port = 0;  // 0 with fd -1
};

inline LoopbackListener listen_on_loopback(int backlog) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return {};
  }
  return {fd, ntohs(a.sin_port)};
}

}  // namespace korvanta::testing
