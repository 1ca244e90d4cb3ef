/*
 * Accepts loopback connections and takes each through one request and one response on the I/O
 * context. The accept handler gives a socket to a Connection, which nobody owns but its own
 * pending handlers and the Responder made for its request. It reads until head and body are there,
 * calls the handler, and writes the answer once the Responder posts it back to the socket's
 * executor; then it closes. Shared holds the handler, the options and the connection count, and
 * lives on while a connection uses it, even after the server is gone.
 */
#include "korvanta/testhost/http_server.hpp"

#include <array>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <asio/post.hpp>

namespace korvanta::testhost {

struct HttpServer::Shared {
  Handler handler;
  ServerOptions options;
  std::atomic<std::size_t> open{0};
};

namespace {

using asio::ip::tcp;

// Members have no lock: they rely on one thread running the I/O context, and a Responder called
// elsewhere touches them only through its post.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // socket_ is declared before timer_, so it is already moved in when the timer asks it for the
  // executor.
  Connection(tcp::socket socket, std::shared_ptr<HttpServer::Shared> shared)
      : socket_(std::move(socket)), timer_(socket_.get_executor()), shared_(std::move(shared)) {
    shared_->open.fetch_add(1);
  }
  ~Connection() { shared_->open.fetch_sub(1); }

  // Needs a shared_ptr to exist already, because shared_from_this throws without one; hence not
  // part of the constructor.
  void start() {
    timer_.expires_after(shared_->options.read_timeout);
    // cancel() makes the wait end with an error, but an expiry already queued still arrives
    // without one; request_complete_ stops that one from closing a connection about to answer.
    timer_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
      // A client that does not finish its request in time is dropped.
      if (!ec && !self->request_complete_) self->close();
    });
    read_more();
  }

 private:
  void read_more() {
    socket_.async_read_some(asio::buffer(chunk_),
                            [self = shared_from_this()](const asio::error_code& ec, std::size_t n) {
                              if (ec) {
                                self->close();
                                return;
                              }
                              self->buffer_.append(self->chunk_.data(), n);
                              self->on_data();
                            });
  }

  // Runs after every read and either asks for more bytes or moves on. The head is parsed once;
  // after that buffer_ holds body bytes only, so its size can be compared with content_length
  // directly.
  void on_data() {
    const auto& limits = shared_->options.limits;
    if (!request_) {
      auto end = find_head_end(buffer_);
      if (!end) {
        // Bounds a head that never ends; a complete but oversized one is refused by the parser.
        if (buffer_.size() > limits.max_head_bytes) return fail_request(431, "request head too large");
        return read_more();
      }
      auto parsed = parse_request_head(std::string_view(buffer_).substr(0, *end), limits);
      if (!parsed) return fail_request(parsed.error().status, parsed.error().reason);
      request_ = std::move(parsed).value();
      buffer_.erase(0, *end);
    }
    if (buffer_.size() < request_->content_length) return read_more();
    buffer_.resize(request_->content_length);  // one request per connection: the rest is ignored
    request_->body = std::move(buffer_);
    request_complete_ = true;
    timer_.cancel();

    auto self = shared_from_this();
    // Shared because a std::function may be copied: all copies of the Responder must see the same
    // flag.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    Responder respond = [self, answered](HttpResponse response) {
      if (answered->exchange(true)) return;
      auto executor = self->socket_.get_executor();
      // Posted even from the I/O thread, so the write never starts inside the handler call that is
      // still using request_.
      asio::post(executor, [self, response = std::move(response)]() mutable { self->write(std::move(response)); });
    };
    try {
      shared_->handler(*request_, respond);
    } catch (...) {
      // If the handler answered before it threw, the flag is set and this 500 is dropped.
      respond(HttpResponse{500, "text/plain; charset=utf-8", "internal error", false});
    }
  }

  void fail_request(int status, const std::string& reason) {
    request_complete_ = true;
    timer_.cancel();
    write(HttpResponse{status, "text/plain; charset=utf-8", reason, false});
  }

  // The head and the body go out as two buffers: the body, a list of clips
  // as often as not, is sent from where the command wrote it.
  void write(HttpResponse response) {
    // Built before the body is moved out, since Content-Length is taken from its size. For HEAD,
    // body_ stays empty and only the head is sent.
    head_ = response_head(response);
    if (!response.head_only) body_ = std::move(response.body);
    // One limit for the whole answer, not restarted as parts of it go out.
    timer_.expires_after(shared_->options.write_timeout);
    timer_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
      if (!ec) self->close();
    });
    // These buffers only point at head_ and body_, which must stay unchanged until the write
    // completes; self keeps them alive.
    const std::array<asio::const_buffer, 2> out{asio::buffer(head_), asio::buffer(body_)};
    asio::async_write(socket_, out,
                      [self = shared_from_this()](const asio::error_code&, std::size_t) { self->close(); });
  }

  // May run twice, as when a time-out closes the socket and the aborted read then ends here too,
  // so errors are ignored. Cancelling the timer also frees the reference its wait holds.
  void close() {
    asio::error_code ignored;
    timer_.cancel();
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  tcp::socket socket_;
  asio::steady_timer timer_;
  std::shared_ptr<HttpServer::Shared> shared_;
  std::array<char, 8192> chunk_{};
  std::string buffer_;
  std::optional<HttpRequest> request_;
  bool request_complete_ = false;
  std::string head_;
  std::string body_;
};

}  // namespace

std::string status_text(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 413:
      return "Payload Too Large";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Status";
  }
}

// Call it while the body is still in the response, for HEAD as well, or the length would be wrong.
std::string response_head(const HttpResponse& response) {
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + status_text(response.status) + "\r\n";
  out += "Content-Type: " + response.content_type + "\r\n";
  out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  out += "Cache-Control: no-store\r\n";
  out += "Connection: close\r\n\r\n";
  return out;
}

HttpServer::HttpServer(asio::io_context& io, Handler handler, ServerOptions options)
    : acceptor_(io), shared_(std::make_shared<Shared>()) {
  shared_->handler = std::move(handler);
  shared_->options = options;
}

HttpServer::~HttpServer() { stop(); }

// Each step runs only if the one before succeeded, so ec holds the first failure. With port 0 the
// system picks one, which is why the answer is read from the bound endpoint.
Result<unsigned short> HttpServer::listen(unsigned short port) {
  asio::error_code ec;
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  acceptor_.open(endpoint.protocol(), ec);
  if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + ec.message());
  const auto bound = acceptor_.local_endpoint(ec);
  if (ec) return fail(ec.message());
  accept_next();
  return bound.port();
}

// Ends accepting only; connections already open finish on their own or time out.
void HttpServer::stop() {
  asio::error_code ignored;
  acceptor_.close(ignored);
}

void HttpServer::accept_next() {
  acceptor_.async_accept([this, shared = shared_](const asio::error_code& ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    if (!ec) {
      // The count drops when a Connection is destroyed, not when its socket closes. With the
      // default of 128, a further client is closed without an answer.
      if (shared->open.load() >= shared->options.max_connections) {
        asio::error_code ignored;
        socket.close(ignored);  // over the limit: refuse at once
      } else {
        std::make_shared<Connection>(std::move(socket), shared)->start();
      }
    }
    // A failed accept does not end the loop; a closed acceptor does.
    if (acceptor_.is_open()) accept_next();
  });
}

}  // namespace korvanta::testhost
