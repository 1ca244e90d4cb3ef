#pragma once
// Builds compact JWTs for the verification tests.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "test_pki.hpp"

namespace korvanta::auth::testing {

inline constexpr std::uint64_t kNow = 1'800'000'000;  // the tests' fixed clock
inline constexpr const char* kIssuer = "https://securetoken.google.com/korvanta";

// A claim to replace (raw JSON text) or, with no value, to drop.
struct ClaimChange {
  std::string key;
  std::optional<std::string> raw;
};

// The payload of a valid token for uid "uid-1" issued at `now`, with `changes`
// applied and `extra` (raw JSON members, e.g. ",\"sub\":\"x\"") appended.
std::string claims_with(const std::vector<ClaimChange>& changes = {}, const std::string& extra = "",
                        std::uint64_t now = kNow);

std::string header_json(const std::string& alg = "RS256", const std::optional<std::string>& kid = "test-kid");

enum class Signer { test_key, foreign_key, hs256_with_certificate, none };

struct TokenKeys {
  const TestKey& test_key;
  const TestKey& foreign_key;
  std::string test_certificate_pem;
};

std::string make_token(const TokenKeys& keys, const std::string& header, const std::string& payload,
                       Signer signer = Signer::test_key);

// Signs already encoded parts with `key` (RS256), for tokens whose parts are not base64url.
std::string sign_encoded_parts(const TestKey& key, const std::string& header_b64, const std::string& payload_b64);

}  // namespace korvanta::auth::testing
