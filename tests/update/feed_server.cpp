/*
 * Serves fixed routes over TLS on a loopback port, with faults such as cut or stalled bodies where
 * a route asks for them. The acceptor thread hands each connection to a worker thread, which reads
 * one request, logs it, looks up its route and answers. mutex_ guards routes_ and requests_,
 * shared between the workers and the test. A byte in the wake_ pipe, never read, tells the
 * acceptor and stalled workers to stop; the destructor joins them before it closes the
 * descriptors.
 */
#include "feed_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "korvanta/testing/loopback_listener.hpp"

namespace korvanta::update::testing {

// The header only declares Tls, which keeps OpenSSL out of it. As a member it frees the context
// even when the constructor throws.
struct FeedServer::Tls {
  SSL_CTX* ctx = nullptr;
  ~Tls() {
    if (ctx) SSL_CTX_free(ctx);
  }
};

namespace {

std::string reason_of(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 404:
      return "Not Found";
    default:
      return "Status";
  }
}

bool write_all(SSL* ssl, const char* data, std::size_t size) {
  while (size > 0) {
    // SSL_write takes an int length, so the size is capped before the cast: 150000 bytes go out as
    // 65536, 65536 and 18928.
    const int chunk = static_cast<int>(std::min<std::size_t>(size, 64 * 1024));
    const int n = SSL_write(ssl, data, chunk);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

FeedServer::FeedServer(const std::string& cert_file, const std::string& key_file) : tls_(std::make_unique<Tls>()) {
  tls_->ctx = SSL_CTX_new(TLS_server_method());
  if (!tls_->ctx || SSL_CTX_use_certificate_chain_file(tls_->ctx, cert_file.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(tls_->ctx, key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("feed server: cannot load the certificate");
  }
  const korvanta::testing::LoopbackListener listening = korvanta::testing::listen_on_loopback(64);
  listen_fd_ = listening.fd;
  if (listen_fd_ < 0 || ::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("feed server: cannot listen");
  port_ = listening.port;
  acceptor_ = std::thread([this] { accept_loop(); });
}

FeedServer::~FeedServer() {
  stopping_ = true;
  (void)!::write(wake_[1], "x", 1);
  // The acceptor goes first because it alone adds to workers_; after its join the vector can be
  // walked without a lock.
  acceptor_.join();
  for (auto& w : workers_) w.join();
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void FeedServer::set_route(const std::string& path, Route route) {
  const std::lock_guard lock(mutex_);
  routes_[path] = std::move(route);
}

std::string FeedServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> FeedServer::requests() const {
  const std::lock_guard lock(mutex_);
  return requests_;
}

void FeedServer::clear_log() {
  const std::lock_guard lock(mutex_);
  requests_.clear();
  connections_ = 0;
}

void FeedServer::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0 || stopping_) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Counted before the handshake, so a client that rejects the certificate raises connections_
    // but leaves no request.
    ++connections_;
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void FeedServer::serve(int fd) {
  // A client that never finishes its request does not hold the test up.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  SSL* ssl = SSL_new(tls_->ctx);
  SSL_set_fd(ssl, fd);
  std::string request;
  if (SSL_accept(ssl) == 1) {
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      const int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
  }
  const std::size_t sp1 = request.find(' ');
  // A failed handshake leaves request empty and both positions npos; testing sp1 keeps npos + 1
  // from wrapping to 0.
  const std::size_t sp2 = sp1 == std::string::npos ? sp1 : request.find(' ', sp1 + 1);
  if (sp2 != std::string::npos) {
    const std::string method = request.substr(0, sp1);
    // In GET /pkg HTTP/1.1, sp1 is 3 and sp2 is 8, which gives four characters from position 4.
    const std::string path = request.substr(sp1 + 1, sp2 - sp1 - 1);
    Route route{.status = 404, .body = "not found", .location = {}, .mode = Route::Mode::whole};
    {
      // The route is copied under the lock and sent without it, so a stalled reply does not block
      // set_route or other workers. Logging comes before the answer, so a client that has its
      // reply can already find its request in the log.
      const std::lock_guard lock(mutex_);
      requests_.push_back(method + " " + path);
      if (auto it = routes_.find(path); it != routes_.end()) route = it->second;
    }
    std::string head = "HTTP/1.1 " + std::to_string(route.status) + " " + reason_of(route.status) + "\r\n";
    // States the full size in every mode, which is how a client can tell that a body was cut.
    head += "Content-Length: " + std::to_string(route.body.size()) + "\r\nConnection: close\r\n";
    if (!route.location.empty()) head += "Location: " + route.location + "\r\n";
    head += "\r\n";
    if (write_all(ssl, head.data(), head.size())) {
      switch (route.mode) {
        case Route::Mode::whole:
          write_all(ssl, route.body.data(), route.body.size());
          SSL_shutdown(ssl);
          break;
        case Route::Mode::cut_half:
          // Closed without a TLS close: the client sees the stream end early.
          write_all(ssl, route.body.data(), route.body.size() / 2);
          break;
        case Route::Mode::stall: {
          write_all(ssl, route.body.data(), std::min<std::size_t>(route.body.size(), 16));
          pollfd wake{wake_[0], POLLIN, 0};
          while (!stopping_ && ::poll(&wake, 1, 100) == 0) {
          }
          break;
        }
      }
    }
  }
  SSL_free(ssl);
  ::close(fd);
}

}  // namespace korvanta::update::testing
