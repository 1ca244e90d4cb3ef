#pragma once
// A tiny HTTP server on 127.0.0.1 that answers every request with one canned reply,
// standing in for the identity service's certificate endpoint.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvanta::auth::testing {

class CertServer {
 public:
  struct Reply {
    int status = 200;
    std::string content_type = "application/json; charset=UTF-8";
    std::string body;
    bool silent = false;  // accept the connection, read the request, never answer
  };

  CertServer();
  ~CertServer();
  CertServer(const CertServer&) = delete;
  CertServer& operator=(const CertServer&) = delete;

  void set_reply(Reply reply);
  // A Location header on every reply from now on (none when empty).
  void set_location(std::string location);
  std::string url() const;
  int requests() const { return requests_.load(); }

 private:
  void serve();
  void answer(int fd);

  int listen_fd_ = -1;
  int wake_fds_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<int> requests_{0};
  mutable std::mutex mutex_;
  Reply reply_;
  std::string location_;
  std::vector<int> held_;  // connections of silent replies, closed at the end
  std::thread thread_;
};

}  // namespace korvanta::auth::testing
