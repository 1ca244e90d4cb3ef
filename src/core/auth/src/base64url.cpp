/*
 * Converts between bytes and unpadded base64url text through a 6-bit accumulator. Decoding checks
 * every symbol and the length first, so the bit loop runs only on known symbols, then refuses
 * leftover bits that are not zero. Encoding writes such leftovers as zeros, so its output passes
 * that check.
 */
#include "korvanta/auth/base64url.hpp"

#include <array>
#include <cstdint>

namespace korvanta::auth {
namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<std::int8_t, 256> decode_table() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}

// Maps a byte to its 6-bit value, or -1 for a byte outside the alphabet.
constexpr auto table = decode_table();

}  // namespace

Result<std::string> base64url_decode(std::string_view in) {
  for (std::size_t i = 0; i < in.size(); ++i) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (c == '=') return fail("Invalid padding");
    if (table[c] < 0) return fail("Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(i) + ".");
  }
  // A fifth symbol, for instance, would bring 6 bits, too few for a byte.
  if (in.size() % 4 == 1) return fail("Encoded text cannot have a 6-bit remainder.");

  std::string out;
  out.reserve(in.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (const char ch : in) {
    // Old bits shift out of the top harmlessly, since only the lowest `bits` bits are still
    // unread.
    acc = (acc << 6) | static_cast<std::uint32_t>(table[static_cast<unsigned char>(ch)]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Bits left over in the last symbol must be zero (one canonical text per byte string).
  if (bits > 0 && (acc & ((1U << bits) - 1)) != 0) {
    const std::size_t last = in.size() - 1;
    return fail("Invalid last symbol " + std::to_string(static_cast<unsigned char>(in[last])) + ", offset " +
                std::to_string(last) + ".");
  }
  return out;
}

std::string base64url_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (const char ch : bytes) {
    acc = (acc << 8) | static_cast<unsigned char>(ch);
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += alphabet[(acc >> bits) & 0x3F];
    }
  }
  // The byte 0x41 leaves the bits 01, padded to 010000, which gives "QQ".
  if (bits > 0) out += alphabet[(acc << (6 - bits)) & 0x3F];
  return out;
}

}  // namespace korvanta::auth
