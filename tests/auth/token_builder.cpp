/*
 * Assembles compact JWTs from raw JSON text, which lets a test write payloads with duplicate
 * members or wrongly typed values. The claim and header helpers produce JSON, make_token encodes
 * both and signs the result, and sign_encoded_parts takes parts that are already encoded. Nothing
 * is escaped or validated on the way, so callers supply their own quotes.
 */
#include "token_builder.hpp"

#include <utility>

#include "korvanta/auth/base64url.hpp"

namespace korvanta::auth::testing {

std::string claims_with(const std::vector<ClaimChange>& changes, const std::string& extra, std::uint64_t now) {
  std::vector<std::pair<std::string, std::string>> claims = {
      {"iss", std::string("\"") + kIssuer + "\""},
      {"aud", "\"korvanta\""},
      {"auth_time", std::to_string(now)},
      {"user_id", "\"uid-1\""},
      {"sub", "\"uid-1\""},
      {"iat", std::to_string(now)},
      {"exp", std::to_string(now + 3600)},
      {"email", "\"ada@example.org\""},
      {"email_verified", "false"},
      {"firebase", R"({"identities":{"email":["ada@example.org"]},"sign_in_provider":"password"})"},
  };
  for (const auto& change : changes) {
    auto it = claims.begin();
    while (it != claims.end() && it->first != change.key) ++it;
    // No value means drop the claim; dropping one that is not in the list does nothing.
    if (!change.raw) {
      if (it != claims.end()) claims.erase(it);
    } else if (it != claims.end()) {
      it->second = *change.raw;
    } else {
      claims.emplace_back(change.key, *change.raw);
    }
  }
  std::string out = "{";
  for (std::size_t i = 0; i < claims.size(); ++i) {
    if (i > 0) out += ',';
    out += "\"" + claims[i].first + "\":" + claims[i].second;
  }
  // Extra text lands right after the last claim, so it must bring its own leading comma.
  return out + extra + "}";
}

std::string header_json(const std::string& alg, const std::optional<std::string>& kid) {
  std::string out = "{\"alg\":\"" + alg + "\"";
  if (kid) out += ",\"kid\":\"" + *kid + "\"";
  return out + ",\"typ\":\"JWT\"}";
}

std::string make_token(const TokenKeys& keys, const std::string& header, const std::string& payload, Signer signer) {
  // The signature covers the encoded text including the dot, not the JSON itself.
  const std::string signed_part = base64url_encode(header) + "." + base64url_encode(payload);
  std::string signature;
  switch (signer) {
    case Signer::test_key:
      signature = keys.test_key.sign_rs256(signed_part);
      break;
    case Signer::foreign_key:
      signature = keys.foreign_key.sign_rs256(signed_part);
      break;
    case Signer::hs256_with_certificate:
      // The secret is the same certificate text that the test endpoint serves.
      signature = hmac_sha256(keys.test_certificate_pem, signed_part);
      break;
    // The signature stays empty, so the token ends in a dot but still has three parts.
    case Signer::none:
      break;
  }
  return signed_part + "." + base64url_encode(signature);
}

std::string sign_encoded_parts(const TestKey& key, const std::string& header_b64, const std::string& payload_b64) {
  const std::string signed_part = header_b64 + "." + payload_b64;
  return signed_part + "." + base64url_encode(key.sign_rs256(signed_part));
}

}  // namespace korvanta::auth::testing
