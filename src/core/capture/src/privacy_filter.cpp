/*
 * Judges by heuristics whether a text looks like a secret; one hit is enough. looks_like_secret
 * trims the text, tries the two case-sensitive checks, then lowers the case once for the prefix
 * and bare-token checks. Credential lines are tested one by one, each lowered on its own.
 */
#include "korvanta/capture/privacy_filter.hpp"

#include <algorithm>
#include <string>

#include "korvanta/util/text.hpp"
#include "korvanta/util/unicode.hpp"

namespace korvanta::capture {
namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool has_private_key_boundary(std::string_view t) { return t.find("PRIVATE KEY-----") != std::string_view::npos; }

// Two dots separate the three parts of a JWT, and "eyJ" is how base64 of a JSON object opening
// with {" begins.
bool looks_like_jwt(std::string_view t) { return t.starts_with("eyJ") && std::count(t.begin(), t.end(), '.') == 2; }

bool has_token_prefix(std::string_view lower) {
  return std::any_of(SECRET_TOKEN_PREFIXES.begin(), SECRET_TOKEN_PREFIXES.end(),
                     [&](std::string_view p) { return lower.starts_with(p); });
}

// A keyword counts only with "=" or ":" somewhere in the same line, on either side of it. A bearer
// line needs 16 bytes, so at least 9 after "bearer ".
bool is_credential_line(std::string_view line) {
  const std::string lower = unicode::to_lower(line);
  const bool has_keyword = std::any_of(SECRET_KEYWORDS.begin(), SECRET_KEYWORDS.end(),
                                       [&](std::string_view k) { return lower.find(k) != std::string::npos; });
  if (has_keyword && lower.find_first_of("=:") != std::string::npos) return true;
  return line.size() >= 16 && lower.starts_with("bearer ");
}

bool has_credential_line(std::string_view t) {
  std::size_t start = 0;
  while (true) {
    const std::size_t lf = t.find('\n', start);
    std::string_view line = t.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (is_credential_line(line)) return true;
    if (lf == std::string_view::npos) return false;
    start = lf + 1;
  }
}

// Accepts one unbroken run of at least 24 bytes from ASCII letters, digits and a few symbols. Both
// a letter and a digit are required, so a long plain word or a long number does not match.
bool is_bare_token(std::string_view t, std::string_view lower) {
  if (t.size() < 24 || unicode::contains_white_space(t)) return false;
  if (lower.starts_with("http://") || lower.starts_with("https://")) return false;
  if (t.find("://") != std::string_view::npos || t.find('\\') != std::string_view::npos) return false;
  constexpr std::string_view extra = "+-./=_";
  bool digit = false;
  bool letter = false;
  for (const char c : t) {
    if (is_ascii_digit(c)) {
      digit = true;
    } else if (is_ascii_letter(c)) {
      letter = true;
    } else if (extra.find(c) == std::string_view::npos) {
      return false;
    }
  }
  return digit && letter;
}

}  // namespace

bool looks_like_secret(std::string_view text) {
  const std::string_view t = korvanta::text::trim(text);
  if (t.empty()) return false;
  if (has_private_key_boundary(t) || looks_like_jwt(t)) return true;
  const std::string lower = unicode::to_lower(t);
  return has_token_prefix(lower) || has_credential_line(t) || is_bare_token(t, lower);
}

}  // namespace korvanta::capture
