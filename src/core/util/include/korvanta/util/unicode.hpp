#pragma once
// UTF-8 and Unicode character rules, taken from ICU so that they never depend
// on the process locale. The one place the program decodes UTF-8.
#include <cstddef>
#include <string>
#include <string_view>

namespace korvanta::unicode {

// The White_Space property of one code point.
bool is_white_space(char32_t c);
// General category Nd, Nl or No.
bool is_numeric(char32_t c);
// True when some code point of the (UTF-8) text has White_Space.
bool contains_white_space(std::string_view utf8);
// Full lower-case mapping of the whole text (root locale, final sigma included).
std::string to_lower(std::string_view utf8);
// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string repair_utf8(std::string_view bytes);
// Appends the code point as UTF-8 (a value past U+10FFFF is not checked here).
void append_utf8(std::string& out, char32_t c);
// ISO 8859-1 bytes as UTF-8.
std::string latin1_to_utf8(std::string_view bytes);
// Whether the bytes are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);
// Number of code points of UTF-8 text (continuation bytes are not counted).
std::size_t utf8_length(std::string_view utf8);
// The first `count` code points of UTF-8 text (all of it when shorter).
std::string_view first_code_points(std::string_view utf8, std::size_t count);
// The start of the code point that holds byte `index` (so a cut there never
// splits a character); `index` itself when it starts one or lies past the end.
std::size_t code_point_start(std::string_view utf8, std::size_t index);
// The text without White_Space at either end; stops at an invalid sequence.
std::string_view trim_white_space(std::string_view utf8);
// Calls f(code point) for each code point; invalid bytes come as U+FFFD.
template <class F>
void for_each_code_point(std::string_view utf8, F&& f);

namespace detail {
// Decodes the code point at s[i] and advances i; invalid sequences give U+FFFD.
char32_t next_code_point(std::string_view s, std::size_t& i);
}  // namespace detail

template <class F>
void for_each_code_point(std::string_view utf8, F&& f) {
  std::size_t i = 0;
  while (i < utf8.size()) f(detail::next_code_point(utf8, i));
}

}  // namespace korvanta::unicode
