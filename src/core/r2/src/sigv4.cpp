/*
 * Implements AWS Signature Version 4: a request is written in canonical form, its hash goes into
 * the string to sign, and that is signed with a key derived from the secret. sign_request runs
 * these steps for signatures sent in a header, and presigned_get_query builds on it for signatures
 * carried in a URL. The store rebuilds the same text from what it receives, so a difference of one
 * byte in order, case, spacing or encoding makes the signature fail.
 */
#include "korvanta/r2/sigv4.hpp"

#include <algorithm>
#include <cctype>
#include <map>

#include "korvanta/r2/uri_encode.hpp"

namespace korvanta::r2::sigv4 {
namespace {

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  // The parameter is unsigned because std::tolower is undefined for negative values other than
  // EOF.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Trims and collapses runs of spaces, as the canonical header form asks.
std::string normalised_value(std::string_view v) {
  const auto is_blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!v.empty() && is_blank(v.front())) v.remove_prefix(1);
  while (!v.empty() && is_blank(v.back())) v.remove_suffix(1);
  std::string out;
  out.reserve(v.size());
  for (const char c : v) {
    if (is_blank(c)) {
      // A tab is written as a space, so "a", space, tab, "b" becomes "a b".
      if (out.empty() || out.back() != ' ') out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string canonical_request_text(const CanonicalRequest& r) {
  std::string out;
  // The 5 stands for the line breaks between the six parts.
  out.reserve(r.method.size() + r.path.size() + r.query.size() + r.headers.size() + r.signed_headers.size() +
              r.payload_hash.size() + 5);
  out.append(r.method).append("\n");
  out.append(r.path).append("\n");
  out.append(r.query).append("\n");
  // The header block already ends each line with a break, so this one produces the blank line that
  // the format requires after the headers.
  out.append(r.headers).append("\n");
  out.append(r.signed_headers).append("\n");
  out.append(r.payload_hash);
  return out;
}

std::string credential_scope(std::string_view date_stamp, std::string_view region, std::string_view service) {
  std::string out(date_stamp);
  out.append("/").append(region).append("/").append(service).append("/").append(kTerminator);
  return out;
}

// The day in request_time must be the one in the scope; sign_request takes both from the same
// time.
std::string string_to_sign(std::string_view request_time, std::string_view scope, std::string_view canonical_request) {
  std::string out(kAlgorithm);
  out.append("\n").append(request_time).append("\n").append(scope).append("\n");
  out.append(sha256_hex(canonical_request));
  return out;
}

// Each result is the key of the next HMAC, in the fixed order day, region, service, terminator.
// The key is thus good for one day, region and service only, and changing the order gives a
// different key.
Digest derive_signing_key(std::string_view secret_access_key, std::string_view date_stamp, std::string_view region,
                          std::string_view service) {
  std::string first_key = "AWS4";
  first_key.append(secret_access_key);
  const Digest date_key = hmac_sha256(first_key, date_stamp);
  // Best effort: do not leave the secret in a freed buffer longer than needed.
  std::fill(first_key.begin(), first_key.end(), '\0');
  const Digest region_key = hmac_sha256(date_key, as_bytes(region));
  const Digest service_key = hmac_sha256(region_key, as_bytes(service));
  return hmac_sha256(service_key, as_bytes(kTerminator));
}

std::string signature(const Digest& signing_key, std::string_view string_to_sign_text) {
  return to_hex(hmac_sha256(signing_key, as_bytes(string_to_sign_text)));
}

std::string authorization_header(std::string_view access_key_id, std::string_view scope,
                                 std::string_view signed_headers, std::string_view signature_hex) {
  std::string out(kAlgorithm);
  out.append(" Credential=").append(access_key_id).append("/").append(scope);
  out.append(", SignedHeaders=").append(signed_headers);
  out.append(", Signature=").append(signature_hex);
  return out;
}

// Builds the header block and the list of signed names from one sorted map, so they agree in
// content and order. Values of a repeated name are joined in the order given: "X-A: 1" and "x-a:
// 2" become "x-a:1,2", and the name is listed once.
CanonicalHeaders canonical_headers(const std::vector<HeaderField>& fields) {
  std::map<std::string, std::string> joined;  // sorted by lower-case name
  for (const auto& f : fields) {
    auto [it, inserted] = joined.try_emplace(lower_ascii(f.name), normalised_value(f.value));
    if (!inserted) it->second.append(",").append(normalised_value(f.value));
  }
  CanonicalHeaders out;
  for (const auto& [name, value] : joined) {
    out.block.append(name).append(":").append(value).append("\n");
    if (!out.signed_headers.empty()) out.signed_headers.append(";");
    out.signed_headers.append(name);
  }
  return out;
}

// Encoding comes before sorting because the order is defined on the encoded text. Pairs sort by
// name and then by value. Slashes are encoded too, which matters for the credential, whose scope
// contains them.
std::string canonical_query(std::vector<std::pair<std::string, std::string>> params) {
  for (auto& [name, value] : params) {
    name = uri_encode(name, true);
    value = uri_encode(value, true);
  }
  std::ranges::sort(params);
  std::string out;
  for (const auto& [name, value] : params) {
    if (!out.empty()) out.append("&");
    out.append(name).append("=").append(value);
  }
  return out;
}

// Expects the header block and the signed names in the request to come from the same
// canonical_headers call. The intermediate texts are returned along with the signature, so they
// can be compared when a signature does not match.
Signed sign_request(const CanonicalRequest& request, const SigningInput& input) {
  Signed out;
  out.request_time = format_compact_datetime(input.time);
  const std::string date_stamp = format_date_stamp(input.time);
  const std::string scope = credential_scope(date_stamp, input.region, input.service);
  out.canonical_request = canonical_request_text(request);
  out.string_to_sign = string_to_sign(out.request_time, scope, out.canonical_request);
  const Digest key = derive_signing_key(input.secret_access_key, date_stamp, input.region, input.service);
  out.signature = signature(key, out.string_to_sign);
  out.authorization = authorization_header(input.access_key_id, scope, request.signed_headers, out.signature);
  return out;
}

// Returns the query without a leading question mark. The link must use exactly the path and host
// given here, as both are signed.
std::string presigned_get_query(std::string_view canonical_path, std::string_view host, const SigningInput& input,
                                std::uint32_t expires_seconds) {
  const std::string request_time = format_compact_datetime(input.time);
  const std::string date_stamp = format_date_stamp(input.time);
  const std::string scope = credential_scope(date_stamp, input.region, input.service);
  // Host is the only signed header, so whoever opens the link need not send special ones.
  CanonicalHeaders headers = canonical_headers({{"host", std::string(host)}});
  // The signed names are copied here, before headers is moved from below; swapping the two steps
  // would leave the parameter without its names.
  const std::string query = canonical_query({
      {"X-Amz-Algorithm", std::string(kAlgorithm)},
      {"X-Amz-Credential", input.access_key_id + "/" + scope},
      {"X-Amz-Date", request_time},
      {"X-Amz-Expires", std::to_string(expires_seconds)},
      {"X-Amz-SignedHeaders", headers.signed_headers},
  });
  const CanonicalRequest request{
      .method = "GET",
      .path = std::string(canonical_path),
      .query = query,
      .headers = std::move(headers.block),
      .signed_headers = std::move(headers.signed_headers),
      .payload_hash = std::string(kUnsignedPayload),
  };
  // The signature cannot cover itself, so it is appended after the signed query instead of being
  // sorted into it.
  return query + "&X-Amz-Signature=" + sign_request(request, input).signature;
}

}  // namespace korvanta::r2::sigv4
