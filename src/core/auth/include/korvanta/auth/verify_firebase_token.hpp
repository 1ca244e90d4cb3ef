#pragma once
// Turns an identity-service ID token into a trusted user identity.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "korvanta/util/result.hpp"

namespace korvanta::auth {

struct VerifiedUser {
  std::string uid;
  std::string email;                // the token's e-mail, or uid@PLACEHOLDER_EMAIL_DOMAIN
  std::optional<std::string> name;  // always absent
};

struct VerifyOptions {
  std::optional<std::string> certs_url;           // default: certificates_url() (certs_url.hpp)
  std::optional<std::uint64_t> now_unix_seconds;  // default: the system clock
};

// Blocks while the certificates are fetched (up to the 10 s time-out): call it on a
// worker thread. The error is the message text the sign-in commands reply.
// The token is never printed or kept.
Result<VerifiedUser> verify_firebase_token(std::string_view token, const VerifyOptions& options = {});

}  // namespace korvanta::auth
