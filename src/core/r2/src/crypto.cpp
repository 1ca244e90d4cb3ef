#include "korvanta/r2/crypto.hpp"

#include <openssl/evp.h>

#include <array>
#include <cstdlib>

namespace korvanta::r2 {

std::string to_hex(ByteSpan bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

std::string sha256_hex(ByteSpan data) {
  Digest md{};
  unsigned int len = 0;
  // Only fails when the library cannot allocate; nothing sensible is left to do then.
  if (EVP_Digest(data.data(), data.size(), md.data(), &len, EVP_sha256(), nullptr) != 1 || len != md.size()) {
    std::abort();
  }
  return to_hex(md);
}

std::string md5_base64(ByteSpan data) {
  std::array<unsigned char, 16> md{};
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), md.data(), &len, EVP_md5(), nullptr) != 1 || len != md.size()) {
    std::abort();
  }
  std::array<unsigned char, 25> text{};  // 4 * ceil(16 / 3) characters and the terminator
  const int written = EVP_EncodeBlock(text.data(), md.data(), static_cast<int>(md.size()));
  return {reinterpret_cast<const char*>(text.data()),  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
          static_cast<std::size_t>(written)};
}

Digest hmac_sha256(ByteSpan key, ByteSpan data) {
  Digest out{};
  std::size_t len = 0;
  // An empty key still needs a non-null pointer: OpenSSL reads null as "no key given".
  static constexpr std::uint8_t kNoKey = 0;
  const std::uint8_t* key_ptr = key.empty() ? &kNoKey : key.data();
  if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key_ptr, key.size(), data.data(), data.size(), out.data(),
                out.size(), &len) == nullptr ||
      len != out.size()) {
    std::abort();
  }
  return out;
}

}  // namespace korvanta::r2
