/*
 * UTF-8 decoding, measuring, trimming and conversion on top of ICU. ICU's macros use 32-bit
 * offsets, so inputs must stay below 2 GiB. Functions that return a string_view point into the
 * caller's bytes, which must outlive the result.
 */
#include "korvanta/util/unicode.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace korvanta::unicode {

namespace detail {
// Needs i below s.size(). Moves i past the sequence read, and gives U+FFFD for a malformed one, so
// a loop over it still advances.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto length = static_cast<std::int32_t>(s.size());
  auto pos = static_cast<std::int32_t>(i);
  UChar32 c = 0;
  U8_NEXT_OR_FFFD(p, pos, length, c);
  i = static_cast<std::size_t>(pos);
  return static_cast<char32_t>(c);
}
}  // namespace detail

bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int32_t>(bytes.size());
  std::int32_t pos = 0;
  while (pos < length) {
    UChar32 c = 0;
    U8_NEXT(p, pos, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::size_t utf8_length(std::string_view utf8) {
  std::size_t n = 0;
  // Counts the bytes that are not continuation bytes (10xxxxxx): C3 A9 counts as one. Validity is
  // not checked.
  for (const char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// Cuts only between code points; a text with fewer than count is returned whole.
std::string_view first_code_points(std::string_view utf8, std::size_t count) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(utf8.data());
  const auto length = static_cast<std::int32_t>(utf8.size());
  std::int32_t end = 0;
  for (std::size_t n = 0; n < count && end < length; ++n) U8_FWD_1(p, end, length);
  return utf8.substr(0, static_cast<std::size_t>(end));
}

std::size_t code_point_start(std::string_view utf8, std::size_t index) {
  if (index >= utf8.size()) return index;
  const auto* p = reinterpret_cast<const std::uint8_t*>(utf8.data());
  auto i = static_cast<std::int32_t>(index);
  // Steps back from a continuation byte to its lead byte: in 61 C3 A9, index 2 becomes 1.
  U8_SET_CP_START(p, 0, i);
  return static_cast<std::size_t>(i);
}

std::string_view trim_white_space(std::string_view utf8) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(utf8.data());
  const auto length = static_cast<std::int32_t>(utf8.size());
  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c = 0;
    U8_NEXT(p, next, length, c);
    // A malformed sequence counts as content and stops the trimming. begin moves only once the
    // character is known to be white space.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  std::int32_t end = length;
  while (end > begin) {
    std::int32_t previous = end;
    UChar32 c = 0;
    // begin is the lower limit, so a text of white space alone ends with both offsets equal and
    // gives an empty view.
    U8_PREV(p, begin, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return utf8.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

// Covers more than the digits 0 to 9: a fraction such as U+00BD counts too.
bool is_numeric(char32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

bool contains_white_space(std::string_view utf8) {
  bool found = false;
  for_each_code_point(utf8, [&](char32_t c) { found = found || is_white_space(c); });
  return found;
}

std::string to_lower(std::string_view utf8) {
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
  // The root locale keeps the result independent of the user's language; under Turkish rules "I"
  // would become a dotless i.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Expects a code point up to 0x10FFFF and does not check for surrogates. U+20AC takes the
// three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string repair_utf8(std::string_view bytes) {
  std::string out;
  // Only a first estimate: U+FFFD takes three bytes, so replacing a single bad byte makes the text
  // longer.
  out.reserve(bytes.size());
  for_each_code_point(bytes, [&](char32_t c) { append_utf8(out, c); });
  return out;
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // Each Latin-1 byte is its own code point: E9 becomes C3 A9. The cast keeps bytes from 0x80 up
  // from turning into huge values.
  for (const char b : bytes) append_utf8(out, static_cast<unsigned char>(b));
  return out;
}

}  // namespace korvanta::unicode
