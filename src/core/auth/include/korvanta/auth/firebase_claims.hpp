#pragma once
// The payload of an identity-service ID token.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "korvanta/util/result.hpp"

namespace korvanta::auth {

struct FirebaseClaims {
  std::string aud;
  std::uint64_t exp = 0;
  std::uint64_t iat = 0;
  std::string iss;
  std::string sub;
  std::optional<std::string> email;
  std::optional<std::string> name;
};

// Reads the payload JSON; the error is the JSON reader's text
// (e.g. "missing field `aud`", "duplicate field `exp`").
Result<FirebaseClaims> read_firebase_claims(std::string_view json);

}  // namespace korvanta::auth
