#pragma once
// A loopback TCP proxy in front of the test server. silence() makes every
// connection open at that moment go quiet (what it is sent is dropped, nothing
// comes back), as a suspended laptop or a NAT that forgot the connection does;
// connections made afterwards pass normally.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvanta::db::testing {

class SilentProxy {
 public:
  SilentProxy(std::string target_host, std::uint16_t target_port);
  ~SilentProxy();
  SilentProxy(const SilentProxy&) = delete;
  SilentProxy& operator=(const SilentProxy&) = delete;

  std::uint16_t port() const { return port_; }
  void silence();

  // The URL with its host and port replaced by the proxy's.
  static std::string through(const std::string& url, std::uint16_t port);
  // Host and port of a postgres:// URL.
  static bool target_of(const std::string& url, std::string& host, std::uint16_t& port);

 private:
  struct Link;
  void accept_loop();

  std::string host_;
  std::uint16_t target_port_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<std::shared_ptr<Link>> links_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace korvanta::db::testing
