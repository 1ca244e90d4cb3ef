#include "korvanta/r2/object_request.hpp"

#include "korvanta/r2/sigv4.hpp"
#include "korvanta/r2/uri_encode.hpp"

namespace korvanta::r2 {
namespace {

sigv4::SigningInput signing_input(const R2Config& config, const UtcDateTime& now) {
  return {.access_key_id = config.access_key_id,
          .secret_access_key = config.secret_access_key,
          .region = std::string(kRegion),
          .service = std::string(kService),
          .time = now};
}

}  // namespace

Digest derive_signing_key(std::string_view secret_access_key, std::string_view date_stamp) {
  return sigv4::derive_signing_key(secret_access_key, date_stamp, kRegion, kService);
}

std::string object_path(const R2Config& config, std::string_view key) {
  return "/" + config.bucket + "/" + uri_encode(key, false);
}

ObjectRequest build_object_request(const R2Config& config, const UtcDateTime& now, std::string_view method,
                                   std::string_view key, std::string_view payload_hash,
                                   const std::optional<std::string_view>& content_type) {
  const std::string request_time = format_compact_datetime(now);
  const std::string path = object_path(config, key);

  sigv4::CanonicalRequest canonical{.method = std::string(method),
                                    .path = path,
                                    .query = "",
                                    .headers = "",
                                    .signed_headers = "",
                                    .payload_hash = std::string(payload_hash)};
  if (content_type) {
    canonical.headers = "content-type:" + std::string(*content_type) + "\n";
    canonical.signed_headers = "content-type;";
  }
  canonical.headers += "host:" + config.host + "\nx-amz-content-sha256:" + std::string(payload_hash) +
                       "\nx-amz-date:" + request_time + "\n";
  canonical.signed_headers += "host;x-amz-content-sha256;x-amz-date";

  const sigv4::Signed signed_request = sigv4::sign_request(canonical, signing_input(config, now));

  ObjectRequest out{.method = std::string(method), .url = config.endpoint + path, .headers = {}};
  out.headers.emplace_back("Host", config.host);
  out.headers.emplace_back("x-amz-date", signed_request.request_time);
  out.headers.emplace_back("x-amz-content-sha256", std::string(payload_hash));
  if (content_type) out.headers.emplace_back("content-type", std::string(*content_type));
  out.headers.emplace_back("Authorization", signed_request.authorization);
  return out;
}

std::string build_presigned_get_url(const R2Config& config, const UtcDateTime& now, std::string_view key,
                                    std::uint32_t expires_seconds) {
  const std::string path = object_path(config, key);
  return config.endpoint + path + "?" +
         sigv4::presigned_get_query(path, config.host, signing_input(config, now), expires_seconds);
}

}  // namespace korvanta::r2
