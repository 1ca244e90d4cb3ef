/*
 * Chooses the address the certificates are fetched from. An address in the options wins, then, in
 * builds that define the override macro, a loopback address from the process environment, then the
 * built-in one. The loopback test lets curl split the URL and judges the host it reports, not the
 * raw text.
 */
#include "korvanta/auth/certs_url.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <memory>
#include <optional>

#include "korvanta/auth/identity_config.hpp"
#include "korvanta/util/console.hpp"
#include "korvanta/util/env.hpp"

namespace korvanta::auth {
namespace {

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  // On success curl allocates the string, which is copied and then released with curl_free.
  if (curl_url_get(url, part, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

bool is_loopback_host(std::string host) {
  for (auto& c : host) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (host == "localhost") return true;
  // curl reports an IPv6 host with its brackets.
  if (host == "[::1]") return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return false;
}

}  // namespace

bool is_loopback_url(std::string_view url) {
  const std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
  if (!parsed) return false;
  const std::string text(url);
  if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
  const auto scheme = url_part(parsed.get(), CURLUPART_SCHEME);
  const auto host = url_part(parsed.get(), CURLUPART_HOST);
  if (!scheme || (*scheme != "http" && *scheme != "https") || !host) return false;
  return is_loopback_host(*host);
}

std::string certificates_url(const VerifyOptions& options) {
  if (options.certs_url) return *options.certs_url;
#ifdef KORVANTA_CERTS_URL_OVERRIDE
  const std::string name(CERTS_URL_ENV);
  if (auto url = env::get_non_blank_from_process(name)) {
    if (is_loopback_url(*url)) return *url;
    console::err("⚠️  " + name + " ignored: only a loopback address may replace the certificate endpoint");
  } else if (env::get_non_blank(name)) {
    console::err("⚠️  " + name + " ignored: it is only read from the process environment, not from .env");
  }
#endif
  return std::string(IDENTITY_CERTS_URL);
}

}  // namespace korvanta::auth
