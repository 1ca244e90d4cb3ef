#pragma once
// Built-in settings of the identity project whose ID tokens the program accepts.
#include <string_view>

namespace korvanta::auth {

// The only accepted audience, and the suffix of the accepted issuer.
inline constexpr std::string_view IDENTITY_PROJECT_ID = "korvanta";

// The identity service's public signing certificates (JSON object: key id -> PEM certificate).
inline constexpr std::string_view IDENTITY_CERTS_URL =
    "https://www.googleapis.com/robot/v1/metadata/x509/securetoken@system.gserviceaccount.com";

// The accepted issuer is this prefix immediately followed by IDENTITY_PROJECT_ID.
inline constexpr std::string_view TOKEN_ISSUER_PREFIX = "https://securetoken.google.com/";

// Domain of the stand-in e-mail address given to a token without an e-mail.
inline constexpr std::string_view PLACEHOLDER_EMAIL_DOMAIN = "example.com";

// Overrides IDENTITY_CERTS_URL for the local identity stand-in and the tests:
// read from the process environment only, loopback addresses only, and not at
// all in builds without KORVANTA_CERTS_URL_OVERRIDE.
inline constexpr std::string_view CERTS_URL_ENV = "KORVANTA_IDENTITY_CERTS_URL";

// Time-out of the certificate request.
inline constexpr long CERTS_FETCH_TIMEOUT_SECONDS = 10;

}  // namespace korvanta::auth
