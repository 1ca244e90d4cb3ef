#pragma once
// SHA-256, HMAC-SHA-256 and MD5 (OpenSSL 3) for request signing.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace korvanta::r2 {

using Digest = std::array<std::uint8_t, 32>;
using ByteSpan = std::span<const std::uint8_t>;

inline ByteSpan as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()),
          s.size()};  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
}

// Lower-case hex, two digits per byte.
std::string to_hex(ByteSpan bytes);

// SHA-256 as 64 lower-case hex digits.
std::string sha256_hex(ByteSpan data);
inline std::string sha256_hex(std::string_view data) { return sha256_hex(as_bytes(data)); }

// MD5 in base64, the form of a Content-MD5 header.
std::string md5_base64(ByteSpan data);
inline std::string md5_base64(std::string_view data) { return md5_base64(as_bytes(data)); }

// RFC 2104 HMAC-SHA-256 (keys longer than the 64-byte block are hashed first).
Digest hmac_sha256(ByteSpan key, ByteSpan data);
inline Digest hmac_sha256(std::string_view key, std::string_view data) {
  return hmac_sha256(as_bytes(key), as_bytes(data));
}

}  // namespace korvanta::r2
