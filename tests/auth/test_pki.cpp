/*
 * Makes fresh RSA and P-256 keys with OpenSSL, wraps them in self-signed certificates and signs
 * bytes with them. The factories pass a raw key to a TestKey, which owns it from then on, while
 * certificate_pem and sign_rs256 only borrow it. The HMAC helper needs no key object and takes its
 * secret as plain bytes. Calls wrapped in check throw on failure, and the unique_ptr holders then
 * free what was already allocated.
 */
#include "test_pki.hpp"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <stdexcept>

namespace korvanta::auth::testing {
namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("OpenSSL failed: ") + what);
}

}  // namespace

void TestKey::Free::operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }

TestKey TestKey::rsa(int bits) {
  EVP_PKEY* k = EVP_RSA_gen(static_cast<unsigned>(bits));
  check(k != nullptr, "EVP_RSA_gen");
  return TestKey(k);
}

TestKey TestKey::ec_p256() {
  EVP_PKEY* k = EVP_EC_gen("P-256");
  check(k != nullptr, "EVP_EC_gen");
  return TestKey(k);
}

std::string TestKey::certificate_pem() const {
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
  check(cert != nullptr, "X509_new");
  check(X509_set_version(cert.get(), X509_VERSION_3) == 1, "X509_set_version");
  check(ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1) == 1, "serial");
  // Valid from an hour ago to a day ahead by the system clock, not by the tests' fixed kNow.
  check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr, "notBefore");
  check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400) != nullptr, "notAfter");
  X509_NAME* name = X509_get_subject_name(cert.get());
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("korvanta-test"),
                                   -1, -1, 0) == 1,
        "subject");
  // Issuer equals subject, which makes this self-signed. Signing must stay last because the
  // signature covers the fields set before it.
  check(X509_set_issuer_name(cert.get(), name) == 1, "issuer");
  check(X509_set_pubkey(cert.get(), key_.get()) == 1, "pubkey");
  check(X509_sign(cert.get(), key_.get(), EVP_sha256()) > 0, "X509_sign");

  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  check(PEM_write_bio_X509(bio.get(), cert.get()) == 1, "PEM_write_bio_X509");
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  // The bytes belong to the BIO and carry no terminator, so copy them by length before it is
  // freed.
  return std::string(data, static_cast<std::size_t>(n));
}

std::string TestKey::sign_rs256(std::string_view data) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  check(EVP_DigestSignInit_ex(ctx.get(), nullptr, "SHA256", nullptr, nullptr, key_.get(), nullptr) == 1,
        "EVP_DigestSignInit_ex");
  std::size_t len = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  // With a null output this only reports the space needed, 256 bytes for a 2048-bit key; the
  // second call signs and sets the final length.
  check(EVP_DigestSign(ctx.get(), nullptr, &len, in, data.size()) == 1, "EVP_DigestSign size");
  std::string sig(len, '\0');
  check(EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, in, data.size()) == 1,
        "EVP_DigestSign");
  sig.resize(len);
  return sig;
}

std::string hmac_sha256(std::string_view secret, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  check(HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
             reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len) != nullptr,
        "HMAC");
  return std::string(reinterpret_cast<const char*>(out), len);
}

}  // namespace korvanta::auth::testing
