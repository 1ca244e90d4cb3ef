#pragma once
// A loopback-only HTTP server on an Asio I/O context: one request per
// connection, read and write time-outs, a bound on open connections.
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "korvanta/testhost/http_request.hpp"
#include "korvanta/util/result.hpp"

namespace korvanta::testhost {

struct HttpResponse {
  int status = 200;
  std::string content_type = "text/plain; charset=utf-8";
  std::string body;
  bool head_only = false;  // answer to HEAD: headers with the body's length, no body
};

// Takes the response; may be called from any thread, the first call counts.
using Responder = std::function<void(HttpResponse)>;
// Runs on the I/O context's thread for every complete request.
using Handler = std::function<void(const HttpRequest&, Responder)>;

struct ServerOptions {
  HttpLimits limits;
  std::chrono::milliseconds read_timeout = std::chrono::seconds(10);
  // Time to hand over the whole answer; a client that stops reading is dropped.
  std::chrono::milliseconds write_timeout = std::chrono::seconds(10);
  std::size_t max_connections = 128;
};

class HttpServer {
 public:
  HttpServer(asio::io_context& io, Handler handler, ServerOptions options = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds 127.0.0.1:port (0: any free port) and starts accepting; answers the port.
  Result<unsigned short> listen(unsigned short port);
  void stop();

  struct Shared;

 private:
  void accept_next();

  asio::ip::tcp::acceptor acceptor_;
  std::shared_ptr<Shared> shared_;
};

std::string status_text(int status);
// The status line and headers of a response, with the blank line after them.
std::string response_head(const HttpResponse& response);

}  // namespace korvanta::testhost
