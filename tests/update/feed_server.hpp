#pragma once
// A small HTTPS server on 127.0.0.1 for the update tests: fixed routes, one
// request per connection, and a log of every connection and request it saw.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvanta::update::testing {

struct Route {
  enum class Mode {
    whole,     // the body as it is
    cut_half,  // honest Content-Length, then half the body and the connection closed
    stall,     // headers and a few bytes, then nothing until the server stops
  };
  int status = 200;
  std::string body;
  std::string location;  // a Location header when set
  Mode mode = Mode::whole;
};

class FeedServer {
 public:
  // PEM files of the server's certificate and key.
  FeedServer(const std::string& cert_file, const std::string& key_file);
  ~FeedServer();
  FeedServer(const FeedServer&) = delete;
  FeedServer& operator=(const FeedServer&) = delete;

  void set_route(const std::string& path, Route route);
  std::string url(const std::string& path) const;
  int port() const { return port_; }

  // "GET /path" for every request read, in order.
  std::vector<std::string> requests() const;
  int connections() const { return connections_.load(); }
  void clear_log();

 private:
  void accept_loop();
  void serve(int fd);

  struct Tls;
  std::unique_ptr<Tls> tls_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::map<std::string, Route> routes_;
  std::vector<std::string> requests_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace korvanta::update::testing
