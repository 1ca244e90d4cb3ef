#include "korvanta/auth/certificate_map.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

namespace korvanta::auth {
namespace {

// The hosted map is a few kilobytes; anything far larger is not a certificate map.
constexpr std::size_t max_body_bytes = 1 << 20;

struct Body {
  std::string bytes;
  bool too_large = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const std::size_t n = size * count;
  if (body->bytes.size() + n > max_body_bytes) {
    body->too_large = true;
    return 0;  // aborts the transfer
  }
  try {
    body->bytes.append(data, n);
  } catch (...) {  // out of memory: no exception may cross libcurl's C frames
    return 0;      // aborts the transfer with a write error
  }
  return n;
}

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string curl_text(CURLcode code, const char* detail) {
  return detail[0] != '\0' ? std::string(detail) : std::string(curl_easy_strerror(code));
}

}  // namespace

Result<CertificateMap> parse_certificate_map(std::string_view body) {
  const auto json = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (json.is_discarded()) return fail("error decoding response body: the body is not JSON");
  if (!json.is_object()) return fail("error decoding response body: expected a JSON object of strings");
  CertificateMap map;
  for (const auto& [kid, pem] : json.items()) {
    if (!pem.is_string()) {
      return fail("error decoding response body: the value of key " + nlohmann::json(kid).dump() +
                  " is not a string");
    }
    map.emplace(kid, pem.get<std::string>());
  }
  return map;
}

Result<CertificateMap, CertificateFetchError> fetch_certificate_map(const std::string& url,
                                                                    std::chrono::milliseconds timeout) {
  using Kind = CertificateFetchError::Kind;
  init_curl_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return fail(CertificateFetchError{Kind::request, "could not create an HTTP client"});

  Body body;
  char detail[CURL_ERROR_SIZE] = {};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM-based time-outs
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_USERAGENT, "korvanta");
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);

  const CURLcode code = curl_easy_perform(h);
  if (body.too_large) {
    return fail(CertificateFetchError{
        Kind::body, "error decoding response body: larger than " + std::to_string(max_body_bytes) + " bytes"});
  }
  if (code != CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // A response had begun: the failure is in reading its body. A redirect that
    // could not be followed is a failed request, not a body.
    const bool redirect = status >= 300 && status < 400;
    const Kind kind = status != 0 && !redirect ? Kind::body : Kind::request;
    const std::string prefix = kind == Kind::body ? "error decoding response body: " : "";
    return fail(CertificateFetchError{kind, prefix + curl_text(code, detail)});
  }
  auto map = parse_certificate_map(body.bytes);
  if (!map) return fail(CertificateFetchError{Kind::body, std::move(map).error()});
  return std::move(*map);
}

}  // namespace korvanta::auth
