#pragma once
// A loopback TCP relay in front of the object store that holds each PUT request
// for a while before passing it on (a slow store or a slow line), and counts them.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvanta::capture::testing {

class DelayingRelay {
 public:
  DelayingRelay(std::uint16_t target_port, std::chrono::milliseconds put_delay);
  ~DelayingRelay();
  DelayingRelay(const DelayingRelay&) = delete;
  DelayingRelay& operator=(const DelayingRelay&) = delete;

  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int puts() const { return puts_.load(); }

 private:
  void accept_loop();
  void relay(int client);

  std::uint16_t target_;
  std::chrono::milliseconds delay_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> puts_{0};
  std::mutex mutex_;
  std::vector<std::thread> links_;
  std::thread acceptor_;
};

}  // namespace korvanta::capture::testing
