/*
 * Downloads a JSON object that maps key ids to PEM texts and turns it into a map. The fetch
 * separates two kinds of failure, a request that did not succeed and a body that could not be read
 * or parsed, because the caller words them differently. Parsing is all or nothing: one value that
 * is not a string fails the whole map.
 */
#include "korvanta/auth/certificate_map.hpp"

#include <nlohmann/json.hpp>

#include "korvanta/http/client.hpp"

namespace korvanta::auth {
namespace {

// The hosted map is a few kilobytes; anything far larger is not a certificate map.
constexpr std::size_t max_body_bytes = 1 << 20;

}  // namespace

Result<CertificateMap> parse_certificate_map(std::string_view body) {
  // With exceptions switched off, malformed text comes back as a discarded value, tested next.
  const auto json = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (json.is_discarded()) return fail("error decoding response body: the body is not JSON");
  if (!json.is_object()) return fail("error decoding response body: expected a JSON object of strings");
  CertificateMap map;
  for (const auto& [kid, pem] : json.items()) {
    if (!pem.is_string()) {
      // Dumping the key as JSON quotes and escapes it within the message.
      return fail("error decoding response body: the value of key " + nlohmann::json(kid).dump() + " is not a string");
    }
    map.emplace(kid, pem.get<std::string>());
  }
  return map;
}

Result<CertificateMap, CertificateFetchError> fetch_certificate_map(const std::string& url,
                                                                    std::chrono::milliseconds timeout) {
  using Kind = CertificateFetchError::Kind;
  http::Request request;
  request.url = url;
  request.limits.connect_timeout = timeout;
  // The same limit covers connecting and the whole transfer, so a slow connection uses up the time
  // left for the body.
  request.limits.total_timeout = timeout;
  request.protocols = http::Protocols::http_and_https;
  request.redirects.follow_at_most = 10;  // and only to https
  request.max_body_bytes = max_body_bytes;
  request.user_agent = "korvanta";
  request.accept_compressed = true;

  const http::Response response = http::perform(request);
  if (response.error) {
    const http::Error& e = *response.error;
    if (e.kind == http::Error::Kind::too_large) {
      return fail(CertificateFetchError{
          Kind::body, "error decoding response body: larger than " + std::to_string(max_body_bytes) + " bytes"});
    }
    // A response had begun: the failure is in reading its body. A redirect that
    // could not be followed is a failed request, not a body.
    const bool redirect = response.status >= 300 && response.status < 400;
    // A time-out after status 200 counts as body; status 0, a 302 or an error of kind client
    // counts as request.
    const Kind kind =
        e.kind != http::Error::Kind::client && response.status != 0 && !redirect ? Kind::body : Kind::request;
    const std::string prefix = kind == Kind::body ? "error decoding response body: " : "";
    return fail(CertificateFetchError{kind, prefix + e.text});
  }
  auto map = parse_certificate_map(
      std::string_view(reinterpret_cast<const char*>(response.body.data()), response.body.size()));
  if (!map) return fail(CertificateFetchError{Kind::body, std::move(map).error()});
  return std::move(*map);
}

}  // namespace korvanta::auth
