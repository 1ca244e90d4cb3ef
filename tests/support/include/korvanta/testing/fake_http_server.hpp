#pragma once
// A loopback HTTP peer for one exchange: records the raw request and answers
// with canned bytes, or never answers at all (to exercise time-outs).
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace korvanta::testing {

class FakeHttpServer {
 public:
  struct Script {
    std::string reply;   // raw response bytes, sent after the whole request was read
    bool stall = false;  // accept, read, then stay silent until destroyed
  };
  explicit FakeHttpServer(Script script);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  int port() const { return port_; }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The request as received; waits for the exchange to end.
  std::string request();

  // "HTTP/1.1 {status} X" with the body and a matching Content-Length.
  static std::string response(int status, const std::string& body);

 private:
  void serve();

  Script script_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::string received_;
  std::thread thread_;
};

// The header names of a raw request, in the order they were sent.
std::vector<std::string> header_names(const std::string& raw_request);

// A loopback port on which nothing listens.
int closed_port();

}  // namespace korvanta::testing
