/*
 * Splits a compact token, reads its header, takes an RSA key from a certificate and checks an
 * RS256 signature. decode_firebase_token runs the steps in a fixed order: header, algorithm,
 * signature, then payload and claims. The payload is therefore not decoded until the signature
 * over its encoded text has matched. OpenSSL's error queue is cleared after use, so failures leave
 * nothing behind for later calls on the thread.
 */
#include "korvanta/auth/jwt.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <array>
#include <limits>

#include "korvanta/auth/base64url.hpp"
#include "korvanta/auth/json_struct_reader.hpp"

namespace korvanta::auth::jwt {
namespace {

// Every algorithm name the header may carry; anything else is a JSON error.
constexpr std::array<std::string_view, 12> known_algorithms = {"HS256", "HS384", "HS512", "ES256", "ES384", "RS256",
                                                               "RS384", "RS512", "PS256", "PS384", "PS512", "EdDSA"};

// A known but different name, such as "HS256", parses as a header and is then refused as
// InvalidAlgorithm; an unknown name is already a JSON error.
constexpr std::string_view accepted_algorithm = "RS256";

// RSA moduli outside this range never verify.
constexpr int min_rsa_bits = 2048;
constexpr int max_rsa_bits = 8192;

Result<std::string> decode_part(std::string_view part) {
  auto bytes = base64url_decode(part);
  if (!bytes) return fail("Base64 error: " + bytes.error());
  return bytes;
}

// The signature covers the encoded header and payload exactly as received, so signed_part must be
// the original text, not a re-encoding. Any OpenSSL failure reads as a mismatch.
bool verify_rs256(const RsaPublicKey& key, std::string_view signed_part, std::string_view signature) {
  const int bits = EVP_PKEY_get_bits(key.get());
  if (bits < min_rsa_bits || bits > max_rsa_bits) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx) return false;
  EVP_PKEY_CTX* pctx = nullptr;
  // The order matters: the init call sets pctx, which belongs to ctx and is not freed separately.
  // Comparing with 1 also turns negative error returns into false.
  bool ok = EVP_DigestVerifyInit_ex(ctx.get(), &pctx, "SHA256", nullptr, nullptr, key.get(), nullptr) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) == 1 &&
            EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                             reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size()) == 1;
  ERR_clear_error();
  return ok;
}

}  // namespace

// Works from the right and returns views into the token, which must outlive them. "a.b.c" gives
// "a", "b", "c" and signed part "a.b"; with a fourth part the header keeps a dot, which base64url
// decoding then refuses.
Result<TokenParts> split_token(std::string_view token) {
  const auto last = token.rfind('.');
  if (last == std::string_view::npos) return fail("InvalidToken");
  const std::string_view signed_part = token.substr(0, last);
  const auto second = signed_part.rfind('.');
  if (second == std::string_view::npos) return fail("InvalidToken");
  return TokenParts{signed_part.substr(0, second), signed_part.substr(second + 1), token.substr(last + 1), signed_part};
}

Result<Header> decode_header(std::string_view token) {
  auto parts = split_token(token);
  if (!parts) return parts.failure();
  auto json = decode_part(parts->header);
  if (!json) return json.failure();
  // Entries 1 (alg) and 5 (kid) are read by index below, so keep their places when adding rows.
  static constexpr std::array<FieldSpec, 10> fields = {{
      {"typ", FieldKind::optional_string},
      {"alg", FieldKind::required_variant, known_algorithms},
      {"cty", FieldKind::optional_string},
      {"jku", FieldKind::optional_string},
      {"jwk", FieldKind::skipped},
      {"kid", FieldKind::optional_string},
      {"x5u", FieldKind::optional_string},
      {"x5c", FieldKind::skipped},
      {"x5t", FieldKind::optional_string},
      {"x5t#S256", FieldKind::optional_string},
  }};
  auto values = read_json_struct(*json, "struct Header", fields);
  if (!values) return fail("JSON error: " + values.error());
  return Header{std::move(*(*values)[1].text), std::move((*values)[5].text)};
}

void RsaPublicKey::Free::operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }

Result<RsaPublicKey> RsaPublicKey::from_certificate_pem(std::string_view pem) {
  // The BIO takes an int length, so a larger size would be cut by the cast.
  if (pem.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return fail("InvalidKeyFormat");
  // The BIO reads the caller's memory without copying it, which is enough because it is gone
  // before the function returns.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  if (!bio) {
    ERR_clear_error();
    return fail("InvalidKeyFormat");
  }
  // No pass-phrase callback: a certificate is never encrypted.
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
  // Returns a reference of its own, so the key stays valid after the certificate is freed.
  EVP_PKEY* key = cert ? X509_get_pubkey(cert.get()) : nullptr;
  ERR_clear_error();
  if (key == nullptr) return fail("InvalidKeyFormat");
  if (EVP_PKEY_is_a(key, "RSA") != 1) {
    // No owner holds the key yet, so this path has to free it by hand.
    EVP_PKEY_free(key);
    return fail("InvalidKeyFormat");
  }
  return RsaPublicKey(key);
}

Result<FirebaseClaims> decode_firebase_token(std::string_view token, const RsaPublicKey& key,
                                             const Validation& validation) {
  auto header = decode_header(token);
  if (!header) return header.failure();
  auto parts = split_token(token);
  if (!parts) return parts.failure();

  if (header->alg != accepted_algorithm) return fail("InvalidAlgorithm");
  auto signature = decode_part(parts->signature);
  if (!signature) return signature.failure();
  if (!verify_rs256(key, parts->signed_part, *signature)) return fail("InvalidSignature");

  auto payload = decode_part(parts->payload);
  if (!payload) return payload.failure();
  auto claims = read_firebase_claims(*payload);
  if (!claims) return fail("JSON error: " + claims.error());

  // The first test keeps the unsigned subtraction from wrapping when now is small. With now 1000
  // and leeway 60, exp 940 is accepted and 939 has expired.
  if (validation.now > validation.leeway && claims->exp < validation.now - validation.leeway) {
    return fail("ExpiredSignature");
  }
  if (claims->iss != validation.issuer) return fail("InvalidIssuer");
  if (claims->aud != validation.audience) return fail("InvalidAudience");
  return claims;
}

}  // namespace korvanta::auth::jwt
