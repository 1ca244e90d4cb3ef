/*
 * Hashes bytes with OpenSSL's MD5 and returns 32 lowercase hex digits, the form in which capture
 * compares clips and names image objects; the text overload views its characters as bytes and
 * calls the other.
 */
#include "korvanta/capture/md5.hpp"

#include <openssl/evp.h>

#include <array>
#include <cstdlib>

namespace korvanta::capture {

std::string md5_hex(std::span<const std::uint8_t> bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  // MD5 is always in OpenSSL's default provider; a failure here means a broken installation.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_md5(), nullptr) != 1 || size != 16) {
    std::abort();
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (unsigned int i = 0; i < size; ++i) {
    // The high half comes first, so the byte 0x3A becomes "3a".
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 0x0F]);
  }
  return out;
}

std::string md5_hex(std::string_view bytes) {
  return md5_hex(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace korvanta::capture
