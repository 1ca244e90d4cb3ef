// The test host's HTTP server on a real loopback socket: answers, and clients
// that stall are dropped instead of holding a connection for ever.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>

#include "http_client.hpp"
#include "korvanta/testhost/http_server.hpp"

namespace korvanta::testhost {
namespace {

using namespace std::chrono_literals;
using korvanta::testing::connect_loopback;
using korvanta::testing::send_all;

// An HTTP server on its own I/O thread.
class RunningServer {
 public:
  RunningServer(Handler handler, ServerOptions options) : server_(io_, std::move(handler), options) {
    auto port = server_.listen(0);
    if (port) port_ = *port;
    thread_ = std::thread([this] { io_.run(); });
  }
  ~RunningServer() {
    work_.reset();
    io_.stop();
    thread_.join();
  }
  unsigned short port() const { return port_; }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  HttpServer server_;
  unsigned short port_ = 0;
  std::thread thread_;
};

// A connected client socket with a small receive buffer and a receive time-out.
int connect_client(unsigned short port) { return connect_loopback(port, 20, 4096); }

struct Received {
  std::size_t bytes = 0;
  bool ended = false;  // end of stream or reset, not the receive time-out
};

Received read_to_end(int fd) {
  Received r;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      r.bytes += static_cast<std::size_t>(n);
      continue;
    }
    r.ended = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    return r;
  }
}

constexpr std::size_t kLargeBody = 64u * 1024u * 1024u;

Handler large_answer() {
  return [](const HttpRequest&, Responder respond) {
    respond(HttpResponse{200, "application/octet-stream", std::string(kLargeBody, 'x'), false});
  };
}

TEST(HttpServerTest, AClientThatStopsReadingTheAnswerIsDropped) {
  ServerOptions options;
  options.write_timeout = 300ms;
  RunningServer server(large_answer(), options);
  ASSERT_NE(server.port(), 0);
  const int fd = connect_client(server.port());
  ASSERT_GE(fd, 0);
  send_all(fd, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  std::this_thread::sleep_for(1500ms);  // not reading: the server's write stalls
  const auto r = read_to_end(fd);
  ::close(fd);
  EXPECT_TRUE(r.ended);
  EXPECT_LT(r.bytes, kLargeBody) << "the stalled answer was still being sent";
}

TEST(HttpServerTest, AClientThatReadsGetsTheWholeAnswer) {
  RunningServer server(large_answer(), ServerOptions{});
  ASSERT_NE(server.port(), 0);
  const int fd = connect_client(server.port());
  ASSERT_GE(fd, 0);
  send_all(fd, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  const auto r = read_to_end(fd);
  ::close(fd);
  EXPECT_TRUE(r.ended);
  EXPECT_GT(r.bytes, kLargeBody);  // the head and the whole body
}

TEST(HttpServerTest, AClientThatSendsNothingIsDropped) {
  ServerOptions options;
  options.read_timeout = 300ms;
  RunningServer server([](const HttpRequest&, Responder respond) { respond(HttpResponse{}); }, options);
  ASSERT_NE(server.port(), 0);
  const int fd = connect_client(server.port());
  ASSERT_GE(fd, 0);
  send_all(fd, "GET / HTTP/1.1\r\n");  // the head never ends
  const auto r = read_to_end(fd);
  ::close(fd);
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.bytes, 0u);
}

}  // namespace
}  // namespace korvanta::testhost
