#pragma once
// Signed requests for objects of the configured bucket (pure: no I/O).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvanta/r2/config.hpp"
#include "korvanta/r2/crypto.hpp"
#include "korvanta/util/datetime.hpp"

namespace korvanta::r2 {

inline constexpr std::string_view kRegion = "auto";
inline constexpr std::string_view kService = "s3";

// Signing key for the store's region and service.
Digest derive_signing_key(std::string_view secret_access_key, std::string_view date_stamp);

// "/{bucket}/{key}" with the key percent-encoded and its slashes kept.
std::string object_path(const R2Config& config, std::string_view key);

struct ObjectRequest {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // in sending order
};

// PUT passes its content type; GET and DELETE pass none.
ObjectRequest build_object_request(const R2Config& config, const UtcDateTime& now, std::string_view method,
                                   std::string_view key, std::string_view payload_hash,
                                   const std::optional<std::string_view>& content_type);

// The multi-object delete: POST "/{bucket}?delete" with the XML body's SHA-256
// and MD5 (base64) signed along with its content type.
ObjectRequest build_delete_objects_request(const R2Config& config, const UtcDateTime& now,
                                           std::string_view payload_hash, std::string_view content_md5);

// The presigned GET address; no request is sent.
std::string build_presigned_get_url(const R2Config& config, const UtcDateTime& now, std::string_view key,
                                    std::uint32_t expires_seconds);

}  // namespace korvanta::r2
