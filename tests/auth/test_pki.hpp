#pragma once
// Keys and self-signed certificates made fresh for each test run (nothing checked in).
#include <memory>
#include <string>
#include <string_view>

using EVP_PKEY = struct evp_pkey_st;

namespace korvanta::auth::testing {

class TestKey {
 public:
  static TestKey rsa(int bits = 2048);
  static TestKey ec_p256();

  // PEM text of a self-signed X.509 certificate for this key.
  std::string certificate_pem() const;
  // RSASSA-PKCS1-v1_5 with SHA-256 over `data` (RSA keys only).
  std::string sign_rs256(std::string_view data) const;

 private:
  struct Free {
    void operator()(EVP_PKEY* k) const;
  };
  explicit TestKey(EVP_PKEY* k) : key_(k) {}
  std::unique_ptr<EVP_PKEY, Free> key_;
};

std::string hmac_sha256(std::string_view secret, std::string_view data);

}  // namespace korvanta::auth::testing
