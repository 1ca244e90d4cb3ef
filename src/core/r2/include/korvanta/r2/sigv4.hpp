#pragma once
// AWS Signature Version 4, independent of any store: every step takes its
// region and service, so it can be checked against published vectors.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvanta/r2/crypto.hpp"
#include "korvanta/util/datetime.hpp"

namespace korvanta::r2::sigv4 {

inline constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";
inline constexpr std::string_view kTerminator = "aws4_request";
inline constexpr std::string_view kUnsignedPayload = "UNSIGNED-PAYLOAD";

struct CanonicalRequest {
  std::string method;
  std::string path;            // already percent-encoded, never normalised
  std::string query;           // canonical query, empty when there is none
  std::string headers;         // canonical header block, every line ends in "\n"
  std::string signed_headers;  // "host;x-amz-date"
  std::string payload_hash;    // hex SHA-256 of the body, or UNSIGNED-PAYLOAD
};

// The six parts joined by line breaks.
std::string canonical_request_text(const CanonicalRequest& request);

// "{date}/{region}/{service}/aws4_request"
std::string credential_scope(std::string_view date_stamp, std::string_view region, std::string_view service);

// "AWS4-HMAC-SHA256\n{time}\n{scope}\n{sha256 of the canonical request}"
std::string string_to_sign(std::string_view request_time, std::string_view scope, std::string_view canonical_request);

Digest derive_signing_key(std::string_view secret_access_key, std::string_view date_stamp, std::string_view region,
                          std::string_view service);

// HMAC of the string to sign under the signing key, as 64 lower-case hex digits.
std::string signature(const Digest& signing_key, std::string_view string_to_sign);

// "AWS4-HMAC-SHA256 Credential={id}/{scope}, SignedHeaders={...}, Signature={...}"
std::string authorization_header(std::string_view access_key_id, std::string_view scope,
                                 std::string_view signed_headers, std::string_view signature_hex);

// General canonical forms for requests built from arbitrary headers and query
// pairs: names lower-cased and sorted, values trimmed with inner runs of spaces
// collapsed, repeated names joined with ","; query pairs encoded and sorted.
struct HeaderField {
  std::string name;
  std::string value;
};
struct CanonicalHeaders {
  std::string block;
  std::string signed_headers;
};
CanonicalHeaders canonical_headers(const std::vector<HeaderField>& fields);
std::string canonical_query(std::vector<std::pair<std::string, std::string>> params);

// Everything a signed request needs besides its body.
struct SigningInput {
  std::string access_key_id;
  std::string secret_access_key;
  std::string region;
  std::string service;
  UtcDateTime time;
};

struct Signed {
  std::string request_time;  // %Y%m%dT%H%M%SZ
  std::string canonical_request;
  std::string string_to_sign;
  std::string signature;
  std::string authorization;  // header value
};
Signed sign_request(const CanonicalRequest& request, const SigningInput& input);

// Query-string signing of a GET with the single signed header "host" and an
// unsigned payload: the canonical query followed by "&X-Amz-Signature=...".
std::string presigned_get_query(std::string_view canonical_path, std::string_view host, const SigningInput& input,
                                std::uint32_t expires_seconds);

}  // namespace korvanta::r2::sigv4
