/*
 * Text helpers for trimming, quoting, reading files and naming system errors; the UTF-8 work is
 * passed on to the unicode functions.
 */
#include "korvanta/util/text.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "korvanta/util/unicode.hpp"

namespace korvanta::text {

bool is_valid_utf8(std::string_view s) { return unicode::is_valid_utf8(s); }

std::size_t utf8_length(std::string_view s) { return unicode::utf8_length(s); }

std::string_view trim(std::string_view s) { return unicode::trim_white_space(s); }

// Removes only these six ASCII characters, whereas trim goes by Unicode white space. For "  ab " b
// is 2 and e is 3, so two characters remain.
std::string_view trim_ascii(std::string_view s) {
  constexpr std::string_view blanks = " \t\n\v\f\r";
  const auto b = s.find_first_not_of(blanks);
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(blanks);
  return s.substr(b, e - b + 1);
}

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (const char ch : s) {
    // char may be signed: without the cast, bytes from 0x80 up would be negative and be escaped as
    // control characters, breaking UTF-8 text.
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

Result<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot open " + path.string() + ": " + errno_text(errno));
  std::ostringstream ss;
  ss << in.rdbuf();
  // Checks the input stream, not ss: an empty file sets the fail state on ss alone and correctly
  // yields an empty string.
  if (in.bad()) return fail("cannot read " + path.string());
  return ss.str();
}

std::string errno_text(int error) {
  char buffer[256];
  // The GNU strerror_r: answers a static text or one it wrote into the buffer.
  return strerror_r(error, buffer, sizeof buffer);
}

}  // namespace korvanta::text
