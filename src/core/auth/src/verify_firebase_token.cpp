/*
 * Ties the sign-in check together: fetch the certificates, read the key id from the token header,
 * build the key from the matching certificate, verify the token and fill in the user. The key id
 * only selects among the fetched certificates; no key material comes from the token. Each stage
 * returns at its first failure with its own message prefix, and the user is built only after every
 * check has passed.
 */
#include "korvanta/auth/verify_firebase_token.hpp"

#include <chrono>

#include "korvanta/auth/certificate_map.hpp"
#include "korvanta/auth/certs_url.hpp"
#include "korvanta/auth/identity_config.hpp"
#include "korvanta/auth/jwt.hpp"
#include "korvanta/util/console.hpp"
#include "korvanta/util/load_env_file.hpp"

namespace korvanta::auth {
namespace {

// A time given in the options replaces the clock, which makes expiry checks repeatable.
std::uint64_t now_seconds(const VerifyOptions& options) {
  if (options.now_unix_seconds) return *options.now_unix_seconds;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

}  // namespace

Result<VerifiedUser> verify_firebase_token(std::string_view token, const VerifyOptions& options) {
  load_env_file();
  console::out("🔐 Verifying token for project: " + std::string(IDENTITY_PROJECT_ID));

  // Fetched on every call, before the token is looked at.
  auto certificates =
      fetch_certificate_map(certificates_url(options), std::chrono::seconds(CERTS_FETCH_TIMEOUT_SECONDS));
  if (!certificates) {
    const auto& e = certificates.error();
    if (e.kind == CertificateFetchError::Kind::request) return fail("Failed to fetch JWKS: " + e.text);
    return fail("Failed to parse JWKS JSON: " + e.text);
  }

  auto header = jwt::decode_header(token);
  if (!header) return fail("Failed to decode token header: " + header.error());
  if (!header->kid) return fail("Missing kid in token header");

  // The id must match a map key exactly; there is no fallback to another certificate.
  const auto pem = certificates->find(*header->kid);
  if (pem == certificates->end()) return fail("No matching key found for token kid");

  auto key = jwt::RsaPublicKey::from_certificate_pem(pem->second);
  if (!key) return fail("Failed to create decoding key: " + key.error());

  jwt::Validation validation;
  validation.audience = std::string(IDENTITY_PROJECT_ID);
  // The expected issuer is the prefix followed directly by the project id, compared as a whole
  // string.
  validation.issuer = std::string(TOKEN_ISSUER_PREFIX) + std::string(IDENTITY_PROJECT_ID);
  validation.now = now_seconds(options);
  validation.leeway = 60;
  // Decodes the header again from the same token, so the algorithm check does not depend on the
  // earlier read.
  auto claims = jwt::decode_firebase_token(token, *key, validation);
  if (!claims) return fail("Token validation failed: " + claims.error());

  console::out("✅ Token verified for user: " + claims->sub);

  VerifiedUser user;
  user.uid = claims->sub;
  // Without an e-mail claim, sub "u1" gives "u1@" plus the placeholder domain. An e-mail that is
  // present but empty is kept as it is.
  user.email = claims->email ? std::move(*claims->email) : claims->sub + "@" + std::string(PLACEHOLDER_EMAIL_DOMAIN);
  return user;
}

}  // namespace korvanta::auth
