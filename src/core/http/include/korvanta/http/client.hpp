#pragma once
// One HTTP exchange over a fresh libcurl handle. Every phase has a time-out,
// the protocols and redirects allowed are the caller's choice, and the body
// can be capped. Failures are values: the texts are libcurl's own.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvanta::http {

using Header = std::pair<std::string, std::string>;
using Headers = std::vector<Header>;

struct Limits {
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
  // The whole exchange, redirects included; zero means no limit.
  std::chrono::milliseconds total_timeout{std::chrono::minutes(5)};
  // Aborts when fewer than this many bytes per second move for the whole
  // window; zero bytes turns the check off.
  long low_speed_bytes_per_second = 0;
  std::chrono::seconds low_speed_window{0};
};

enum class Protocols {
  http_and_https,
  https_only,
};

struct Redirects {
  // 0: a redirect is returned as the response. Above 0: at most that many are
  // followed, and only to https addresses.
  long follow_at_most = 0;
};

// Receives the body piece by piece instead of buffering it; returning false
// ends the exchange with Error::Kind::sink_refused.
using BodySink = std::function<bool(std::span<const std::uint8_t>)>;

struct Request {
  std::string method = "GET";  // "PUT" and "POST" send `body`; "HEAD" reads no body
  std::string url;
  Headers headers;                     // sent in this order; an empty value goes out as "Name:"
  std::span<const std::uint8_t> body;  // sent with PUT and POST only; must outlive the call
  Limits limits;
  Protocols protocols = Protocols::http_and_https;
  Redirects redirects;
  // Responses announcing more, or delivering more, fail with Kind::too_large.
  std::optional<std::size_t> max_body_bytes;
  std::optional<std::string> ca_file;  // trust only these certificates
  std::optional<std::string> user_agent;
  bool accept_compressed = false;   // offer every encoding libcurl decodes
  bool only_given_headers = false;  // drop libcurl's own "Expect" and "Accept"
  bool path_as_is = false;          // send "/a/../b" unchanged (signed paths)
  BodySink sink;                    // empty: the body is kept in Response::body
  // Once stop is requested the exchange ends at once with Kind::cancelled,
  // whatever the time-outs would still allow (a program that is ending).
  std::stop_token stop{};
};

struct Error {
  enum class Kind {
    client,        // no handle or no memory to build the request
    transfer,      // connection, TLS, protocol, time-out or read failure
    too_large,     // the body is larger than max_body_bytes
    sink_refused,  // the body sink asked to stop
    cancelled,     // Request::stop was requested
  };
  Kind kind = Kind::transfer;
  std::string text;
};

struct Response {
  long status = 0;  // of the last response; 0 when none arrived
  Headers headers;  // of the last response, in arrival order
  std::vector<std::uint8_t> body;
  std::optional<Error> error;

  bool ok() const { return !error.has_value(); }
  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

Response perform(const Request& request);

}  // namespace korvanta::http
