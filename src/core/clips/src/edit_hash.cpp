/*
 * Computes an edited clip's hash: siphash13 runs OpenSSL's SipHash over the text and a closing
 * byte, and edit_hash writes the 64-bit result as hex. An OpenSSL failure throws instead of
 * yielding a hash.
 */
#include "korvanta/clips/edit_hash.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>

namespace korvanta::clips {
namespace {

struct MacDeleter {
  void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
};
struct CtxDeleter {
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};

std::uint64_t siphash13(std::string_view text) {
  // Fetched once and kept for later calls; each call makes its own context.
  static const std::unique_ptr<EVP_MAC, MacDeleter> mac(EVP_MAC_fetch(nullptr, "SIPHASH", nullptr));
  if (!mac) throw std::runtime_error("SipHash is not available in this OpenSSL");
  std::unique_ptr<EVP_MAC_CTX, CtxDeleter> ctx(EVP_MAC_CTX_new(mac.get()));
  if (!ctx) throw std::runtime_error("out of memory");
  std::array<unsigned char, 16> key{};
  // The parameter list stores pointers to these three variables, so they must outlive
  // EVP_MAC_init.
  unsigned int size = 8;
  unsigned int c_rounds = 1;
  unsigned int d_rounds = 3;
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_SIZE, &size),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
      OSSL_PARAM_construct_end(),
  };
  const unsigned char terminator = 0xFF;
  std::array<unsigned char, 8> out{};
  std::size_t out_len = 0;
  if (EVP_MAC_init(ctx.get(), key.data(), key.size(), params) != 1 ||
      EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1 ||
      EVP_MAC_update(ctx.get(), &terminator, 1) != 1 ||
      EVP_MAC_final(ctx.get(), out.data(), &out_len, out.size()) != 1 || out_len != out.size()) {
    throw std::runtime_error("SipHash failed");
  }
  std::uint64_t v = 0;
  // Starts at the last byte, so out[0] ends up lowest: bytes 01 02 followed by zeros give 0x0201.
  for (std::size_t i = out.size(); i-- > 0;) v = (v << 8) | out[i];  // little-endian
  return v;
}

}  // namespace

std::string edit_hash(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::uint64_t v = siphash13(text);
  std::string s;
  // Takes the lowest digit first and inserts each in front: 0x1F gives "f", then "1f". The body
  // runs before the test, so 0 gives "0" and not an empty string.
  do {
    s.insert(s.begin(), kHex[v & 0xF]);
    v >>= 4;
  } while (v != 0);
  return s;
}

}  // namespace korvanta::clips
