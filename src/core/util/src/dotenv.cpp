/*
 * Parses .env text into key and value pairs in file order, without touching the environment.
 * parse_dotenv cuts each line at its equals sign, and parse_value undoes the quoting. The first
 * malformed line ends the parse with an error while the pairs before it stay in the result;
 * read_dotenv_file turns such an error into a failure and gives no pairs. Duplicate keys are kept,
 * so the caller settles which one counts.
 */
#include <cctype>

#include "korvanta/util/env.hpp"
#include "korvanta/util/text.hpp"

namespace korvanta::env {
namespace {

// The cast matters: isalnum is undefined for a negative char, which a byte of UTF-8 text can be.
bool is_key_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '.'; }

// Parses the value part of one line; none with an error text when malformed.
Result<std::string> parse_value(std::string_view raw) {
  std::string_view v = text::trim_ascii(raw);
  if (v.empty()) return std::string{};
  // Single quotes take everything literally, backslashes included; only blanks or a comment may
  // follow the closing quote.
  if (v.front() == '\'') {
    const auto end = v.find('\'', 1);
    if (end == std::string_view::npos) return fail("unterminated single quote");
    const auto rest = text::trim_ascii(v.substr(end + 1));
    if (!rest.empty() && rest.front() != '#') return fail("unexpected text after closing quote");
    return std::string(v.substr(1, end - 1));
  }
  if (v.front() == '"') {
    std::string out;
    for (std::size_t i = 1; i < v.size(); ++i) {
      const char c = v[i];
      // A backslash in last place is copied as it is, and the value then fails as unterminated.
      if (c == '\\' && i + 1 < v.size()) {
        const char n = v[++i];
        switch (n) {
          case 'n':
            out += '\n';
            break;
          case 't':
            out += '\t';
            break;
          case 'r':
            out += '\r';
            break;
          case '"':
          case '\\':
          case '$':
          case '\'':
            out += n;
            break;
          default:
            return fail(std::string("invalid escape \\") + n);
        }
      } else if (c == '"') {
        const auto rest = text::trim_ascii(v.substr(i + 1));
        if (!rest.empty() && rest.front() != '#') return fail("unexpected text after closing quote");
        return out;
      } else {
        // A bare $ lands here too: variables are not expanded.
        out += c;
      }
    }
    return fail("unterminated double quote");
  }
  // Unquoted: an inline comment starts at " #".
  std::string_view value = v;
  // Starts at 1 because a # in first place belongs to the value: #a stays #a, while a#b #c gives
  // a#b.
  for (std::size_t i = 1; i < value.size(); ++i) {
    if (value[i] == '#' && (value[i - 1] == ' ' || value[i - 1] == '\t')) {
      value = value.substr(0, i);
      break;
    }
  }
  value = text::trim_ascii(value);
  // Checked once the comment is gone, so the apostrophe in KEY=a # don't does no harm.
  for (char c : value) {
    if (c == '"' || c == '\'') return fail("quote inside an unquoted value");
  }
  return std::string(value);
}

}  // namespace

DotenvParse parse_dotenv(std::string_view content) {
  DotenvParse out;
  std::size_t line_no = 0;
  while (!content.empty()) {
    // Lines are cut before quotes are looked at, so a quoted value cannot span lines.
    const auto nl = content.find('\n');
    std::string_view line = content.substr(0, nl);
    content = nl == std::string_view::npos ? std::string_view{} : content.substr(nl + 1);
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view t = text::trim_ascii(line);
    if (t.empty() || t.front() == '#') continue;
    if (t.starts_with("export ")) t = text::trim_ascii(t.substr(7));
    const auto eq = t.find('=');
    const auto bad = [&](const std::string& why) {
      out.error = "error parsing line " + std::to_string(line_no) + ": " + why;
    };
    if (eq == std::string_view::npos) {
      bad("expected KEY=VALUE");
      break;
    }
    const std::string_view key = text::trim_ascii(t.substr(0, eq));
    bool key_ok = !key.empty();
    for (char c : key) key_ok = key_ok && is_key_char(c);
    if (!key_ok) {
      bad("invalid key");
      break;
    }
    auto value = parse_value(t.substr(eq + 1));
    if (!value) {
      bad(value.error());
      break;
    }
    out.vars.emplace_back(std::string(key), std::move(*value));
  }
  return out;
}

Result<std::vector<std::pair<std::string, std::string>>> read_dotenv_file(const std::filesystem::path& path) {
  auto content = text::read_file(path);
  if (!content) return content.failure();
  auto parsed = parse_dotenv(*content);
  if (parsed.error) return fail(*parsed.error);
  return std::move(parsed.vars);
}

}  // namespace korvanta::env
