/*
 * Turns any bytes into valid UTF-8, putting U+FFFD where they do not decode. The loop measures one
 * sequence at a time and either copies it or replaces a single byte.
 */
#include "korvanta/r2/response_text.hpp"

namespace korvanta::r2 {
namespace {

// Length of the valid UTF-8 sequence at the start of s, or 0.
std::size_t valid_sequence_length(std::span<const std::uint8_t> s) {
  // Needs at least one byte, which the loop in lossy_utf8 ensures.
  const std::uint8_t b0 = s[0];
  if (b0 < 0x80) return 1;
  std::size_t len = 0;
  std::uint8_t lo = 0x80;
  std::uint8_t hi = 0xbf;
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    len = 2;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    len = 3;
    if (b0 == 0xe0) lo = 0xa0;  // no overlong forms
    if (b0 == 0xed) hi = 0x9f;  // no surrogates
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    len = 4;
    if (b0 == 0xf0) lo = 0x90;
    if (b0 == 0xf4) hi = 0x8f;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  // A sequence cut off at the end of the input is invalid.
  if (s.size() < len) return 0;
  if (s[1] < lo || s[1] > hi) return 0;
  for (std::size_t i = 2; i < len; ++i) {
    if (s[i] < 0x80 || s[i] > 0xbf) return 0;
  }
  return len;
}

}  // namespace

std::string lossy_utf8(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t n = valid_sequence_length(bytes.subspan(i));
    if (n == 0) {
      out.append("\xEF\xBF\xBD");
      // Skips one byte only, so the next character is not lost: E2 82 41 gives two replacement
      // characters and then "A".
      ++i;
    } else {
      out.append(reinterpret_cast<const char*>(bytes.data() + i),
                 n);  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
      i += n;
    }
  }
  return out;
}

}  // namespace korvanta::r2
