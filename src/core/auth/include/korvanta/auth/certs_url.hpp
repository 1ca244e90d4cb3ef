#pragma once
// Where the identity service's signing certificates are fetched from.
#include <string>
#include <string_view>

#include "korvanta/auth/verify_firebase_token.hpp"

namespace korvanta::auth {

// Whether the URL is http(s) to a loopback host (localhost, 127.0.0.0/8, ::1).
bool is_loopback_url(std::string_view url);

// The URL given in the options; else KORVANTA_IDENTITY_CERTS_URL when it comes
// from the process's own environment (never from a .env file), names a loopback
// host and the build keeps the override; else the identity service's endpoint.
// A refused override is reported on stderr and ignored.
std::string certificates_url(const VerifyOptions& options);

}  // namespace korvanta::auth
