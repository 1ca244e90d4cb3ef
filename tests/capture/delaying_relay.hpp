#pragma once
// A loopback TCP relay in front of the object store that holds each PUT request
// for a while before passing it on (a slow store or a slow line), and counts them.
// It can also answer the uploads of one key itself with a failure status (a
// gateway that gives up on one large body while the store answers the rest),
// and hold the requests of one method without ever answering (a store gone
// silent for them).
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
  // PUT requests whose target holds `fragment` are answered with `status` (0: passed on again).
  void refuse_puts_to(const std::string& fragment, int status);
  // Requests of the method ("POST", "DELETE") are taken from now on and never answered.
  void hold(const std::string& method);
  // Requests held whose client has not yet given up on them.
  int holding() const { return holding_.load(); }

 private:
  void accept_loop();
  void relay(int client);
  // Takes what the client sends until it closes its end (or the relay ends).
  void hold_until_given_up(int client);
  // Reads the rest of a request whose first bytes are `head`, then answers it with the status.
  void answer_with_status(int client, std::string head, int status);

  std::uint16_t target_;
  std::chrono::milliseconds delay_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> puts_{0};
  std::mutex rules_mutex_;
  std::string refused_fragment_;
  int refused_status_ = 0;
  std::vector<std::string> held_methods_;
  std::atomic<int> holding_{0};
  std::mutex mutex_;
  std::vector<std::thread> links_;
  std::thread acceptor_;
};

}  // namespace korvanta::capture::testing
