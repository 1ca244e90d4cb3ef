#pragma once
// A loopback TCP relay in front of a service (the database server, the object
// store) that can take the service away for the program while the real one runs
// on for everyone else: down (every connection is closed and new ones are
// closed at once, as a stopped server's would be) or silent (connections are
// accepted but nothing passes either way, so connects and requests hang).
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace korvanta::testing {

class OutageRelay {
 public:
  enum class Mode { Pass, Down, Silent };
  explicit OutageRelay(std::uint16_t target_port);
  ~OutageRelay();
  OutageRelay(const OutageRelay&) = delete;
  OutageRelay& operator=(const OutageRelay&) = delete;

  std::uint16_t port() const { return port_; }
  void set(Mode mode) { mode_ = mode; }

  // The port of a URL's "host:port" part after "@" or "//" (0 when there is none),
  // and the URL with that port replaced.
  static std::uint16_t port_of(const std::string& url);
  static std::string with_port(const std::string& url, std::uint16_t port);

 private:
  void serve();
  std::uint16_t target_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<Mode> mode_{Mode::Pass};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace korvanta::testing
