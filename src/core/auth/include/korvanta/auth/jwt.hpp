#pragma once
// The compact-JWT verifier: header decoding, the RSA key of an X.509 certificate,
// and RS256 decoding with claim validation. Error texts are the verifier's own
// ("InvalidToken", "InvalidSignature", "ExpiredSignature", "JSON error: ...").
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "korvanta/auth/firebase_claims.hpp"
#include "korvanta/util/result.hpp"

using EVP_PKEY = struct evp_pkey_st;

namespace korvanta::auth::jwt {

struct Header {
  std::string alg;
  std::optional<std::string> kid;
};

// The three dot-separated parts; the header is everything before the second-to-last dot.
struct TokenParts {
  std::string_view header;
  std::string_view payload;
  std::string_view signature;
  std::string_view signed_part;  // header "." payload
};

Result<TokenParts> split_token(std::string_view token);

Result<Header> decode_header(std::string_view token);

// An RSA public key taken from a PEM X.509 certificate; nothing else is accepted.
class RsaPublicKey {
 public:
  static Result<RsaPublicKey> from_certificate_pem(std::string_view pem);
  EVP_PKEY* get() const { return key_.get(); }

 private:
  struct Free {
    void operator()(EVP_PKEY* k) const;
  };
  explicit RsaPublicKey(EVP_PKEY* key) : key_(key) {}
  std::unique_ptr<EVP_PKEY, Free> key_;
};

struct Validation {
  std::string audience;
  std::string issuer;
  std::uint64_t now = 0;      // seconds since the Unix epoch
  std::uint64_t leeway = 60;  // seconds an expired token is still accepted
};

// Only RS256 is accepted; the algorithm named in the header never chooses the key type.
Result<FirebaseClaims> decode_firebase_token(std::string_view token, const RsaPublicKey& key,
                                             const Validation& validation);

}  // namespace korvanta::auth::jwt
