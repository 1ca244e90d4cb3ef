/*
 * Turns an object operation into a signed request (method, full URL and headers) or into a link
 * that carries its signature in the query; nothing is sent here. The two request builders share
 * signed_request, which uses one path and one query for both the signed text and the URL, so the
 * two cannot drift apart. The caller passes in the time and the payload hash, and the hash must
 * belong to the body that is later sent.
 */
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

// Uses the same region and service constants as signing_input, so the key matches the one
// sign_request derives for the same secret and day.
Digest derive_signing_key(std::string_view secret_access_key, std::string_view date_stamp) {
  return sigv4::derive_signing_key(secret_access_key, date_stamp, kRegion, kService);
}

// With bucket "docs" and key "a b/c" the path is "/docs/a%20b/c". The bucket is inserted as it
// stands. The result is already encoded and must not be encoded again.
std::string object_path(const R2Config& config, std::string_view key) {
  return "/" + config.bucket + "/" + uri_encode(key, false);
}

namespace {

// Signs the request; the headers that go out are the ones signed, in sending order.
ObjectRequest signed_request(const R2Config& config, const UtcDateTime& now, std::string_view method,
                             const std::string& path, const std::string& query, std::string_view payload_hash,
                             std::vector<sigv4::HeaderField> extra_fields) {
  std::vector<sigv4::HeaderField> fields;
  fields.push_back({"Host", config.host});
  fields.push_back({"x-amz-date", format_compact_datetime(now)});
  // The same hash is also the last line of the canonical request; the two have to agree.
  fields.push_back({"x-amz-content-sha256", std::string(payload_hash)});
  for (auto& f : extra_fields) fields.push_back(std::move(f));
  // Reads the fields without changing them, so the original names and values can still be moved
  // into the outgoing headers below.
  sigv4::CanonicalHeaders canonical_headers = sigv4::canonical_headers(fields);

  const sigv4::CanonicalRequest canonical{.method = std::string(method),
                                          .path = path,
                                          .query = query,
                                          .headers = std::move(canonical_headers.block),
                                          .signed_headers = std::move(canonical_headers.signed_headers),
                                          .payload_hash = std::string(payload_hash)};
  const sigv4::Signed signed_request = sigv4::sign_request(canonical, signing_input(config, now));

  // An empty query adds no question mark to the URL.
  ObjectRequest out{.method = std::string(method),
                    .url = config.endpoint + path + (query.empty() ? "" : "?" + query),
                    .headers = {}};
  for (auto& f : fields) out.headers.emplace_back(std::move(f.name), std::move(f.value));
  // Added after signing, because this header contains the signature and so cannot be part of what
  // is signed.
  out.headers.emplace_back("Authorization", signed_request.authorization);
  return out;
}

}  // namespace

// A content type, when given, is signed along with the other headers; without one no such header
// is sent.
ObjectRequest build_object_request(const R2Config& config, const UtcDateTime& now, std::string_view method,
                                   std::string_view key, std::string_view payload_hash,
                                   const std::optional<std::string_view>& content_type) {
  std::vector<sigv4::HeaderField> extra;
  if (content_type) extra.push_back({"content-type", std::string(*content_type)});
  return signed_request(config, now, method, object_path(config, key), "", payload_hash, std::move(extra));
}

// The parameter has no value, but the canonical query form needs the equals sign, and the URL
// carries the same text. Both digests must be taken over the same XML body.
ObjectRequest build_delete_objects_request(const R2Config& config, const UtcDateTime& now,
                                           std::string_view payload_hash, std::string_view content_md5) {
  return signed_request(config, now, "POST", "/" + config.bucket, "delete=", payload_hash,
                        {{"content-type", "application/xml"}, {"content-md5", std::string(content_md5)}});
}

std::string build_presigned_get_url(const R2Config& config, const UtcDateTime& now, std::string_view key,
                                    std::uint32_t expires_seconds) {
  // One path serves the signature and the link, so both hold the same encoding of the key.
  const std::string path = object_path(config, key);
  return config.endpoint + path + "?" +
         sigv4::presigned_get_query(path, config.host, signing_input(config, now), expires_seconds);
}

}  // namespace korvanta::r2
