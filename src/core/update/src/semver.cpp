/*
 * Parses semantic versions and orders them by precedence. Parsing cuts the text from the back:
 * build metadata first, then the pre-release, leaving three numbers. Comparison relies on what
 * parsing ensures, above all that numeric identifiers have no leading zeros.
 */
#include "korvanta/update/semver.hpp"

#include <charconv>

namespace korvanta::update {
namespace {

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool is_identifier(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Accepts "0" but not "01", and fails on a value that does not fit in 64 bits, such as
// 18446744073709551616.
bool parse_number(std::string_view s, std::uint64_t& out) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// Gives at least one part, even for empty text. "1..2" becomes "1", "" and "2"; the callers'
// checks then reject the empty part.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  const auto bad = [&] { return fail("invalid version \"" + std::string(text) + "\""); };
  SemVer v;
  std::string_view rest = text;
  // The build part goes first because it may contain a dash: "1.0.0+a-b" has build "a-b" and no
  // pre-release.
  if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    const std::string_view build = rest.substr(plus + 1);
    for (const auto id : split_dots(build)) {
      if (!is_identifier(id)) return bad();
    }
    v.build = std::string(build);
    rest = rest.substr(0, plus);
  }
  // Only the first dash separates, so "1.0.0-rc-1" has the single identifier "rc-1".
  if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    for (const auto id : split_dots(rest.substr(dash + 1))) {
      // Numeric identifiers carry no leading zeros.
      if (!is_identifier(id) || (is_digits(id) && id.size() > 1 && id[0] == '0')) return bad();
      v.pre_release.emplace_back(id);
    }
    rest = rest.substr(0, dash);
  }
  const auto core = split_dots(rest);
  if (core.size() != 3 || !parse_number(core[0], v.major) || !parse_number(core[1], v.minor) ||
      !parse_number(core[2], v.patch)) {
    return bad();
  }
  return v;
}

// Returns -1, 0 or 1. Build metadata is not compared, so 1.0.0+a and 1.0.0+b are equal.
int compare_precedence(const SemVer& a, const SemVer& b) {
  const auto cmp = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (int c = cmp(a.major, b.major)) return c;
  if (int c = cmp(a.minor, b.minor)) return c;
  if (int c = cmp(a.patch, b.patch)) return c;
  // A release outranks any of its pre-releases.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // For 1.0.0 against 1.0.0-rc.1 this compares true with false and gives 1; two releases give 0.
    return cmp(a.pre_release.empty(), b.pre_release.empty());
  }
  const std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& x = a.pre_release[i];
    const std::string& y = b.pre_release[i];
    const bool xn = is_digits(x), yn = is_digits(y);
    if (xn && yn) {
      // Without leading zeros a longer number is a larger one.
      if (int c = cmp(x.size(), y.size())) return c;
      // At equal length, text order is numeric order, so identifiers of any length compare without
      // overflow: "9" loses to "10" by size, "10" to "11" here.
      if (int c = x.compare(y)) return c < 0 ? -1 : 1;
    } else if (xn != yn) {
      return xn ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
    } else if (int c = x.compare(y)) {
      return c < 0 ? -1 : 1;
    }
  }
  // When all shared identifiers match, the longer list ranks higher: alpha is below alpha.1.
  return cmp(a.pre_release.size(), b.pre_release.size());
}

}  // namespace korvanta::update
