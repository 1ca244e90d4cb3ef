/*
 * Writes the XML body that deletes many keys in one request and picks the failed keys out of the
 * XML answer. The answer is read by plain text search rather than by an XML parser, so
 * element_text finds a tag only when it is written without attributes. Keys are escaped on the way
 * out and unescaped on the way back, so that a failure names the key as the caller knows it.
 * Callers filter keys with fits_delete_body first, because delete_request_body does not check
 * them.
 */
#include "korvanta/r2/multi_delete.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

#include "korvanta/util/unicode.hpp"

namespace korvanta::r2 {
namespace {

// Works in one pass over the input, so the ampersand of an escape just written is not escaped
// again.
void append_escaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out.push_back(c);
    }
  }
}

// The five named entities and numeric references; anything else stays as written.
std::string unescaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto amp = text.find('&');
    // An ampersand with no semicolon after it cannot start a reference, so the rest is copied
    // unchanged.
    const auto semi = amp == std::string_view::npos ? std::string_view::npos : text.find(';', amp);
    if (semi == std::string_view::npos) {
      out.append(text);
      break;
    }
    out.append(text.substr(0, amp));
    const std::string_view name = text.substr(amp + 1, semi - amp - 1);
    static constexpr std::pair<std::string_view, char> kNamed[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    const auto named = std::ranges::find(kNamed, name, &std::pair<std::string_view, char>::first);
    unsigned long cp = 0;
    const bool hex = name.starts_with("#x") || name.starts_with("#X");
    const std::string_view digits = hex ? name.substr(2) : name.starts_with('#') ? name.substr(1) : std::string_view();
    // The whole run of digits must be consumed: "#65" and "#x41" both give 65, the letter A, while
    // "#6z" stops early and stays as written.
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
    if (named != std::end(kNamed)) {
      out.push_back(named->second);
    } else if (!digits.empty() && parsed.ec == std::errc() && parsed.ptr == digits.data() + digits.size()) {
      // A number above the Unicode range adds nothing, so the reference disappears from the
      // output.
      if (cp <= 0x10FFFF) unicode::append_utf8(out, static_cast<char32_t>(cp));
    } else {
      out.append(text.substr(amp, semi - amp + 1));
    }
    // Continues behind the semicolon, so decoded text is not decoded a second time.
    text.remove_prefix(semi + 1);
  }
  return out;
}

// The text of the first <tag>…</tag> in xml, unescaped; none when absent.
std::optional<std::string> element_text(std::string_view xml, std::string_view tag) {
  const std::string open = "<" + std::string(tag) + ">";
  const std::string close = "</" + std::string(tag) + ">";
  const auto start = xml.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const auto from = start + open.size();
  const auto end = xml.find(close, from);
  if (end == std::string_view::npos) return std::nullopt;
  return unescaped(xml.substr(from, end - from));
}

}  // namespace

// Tab, line feed and carriage return are refused too, although XML allows them. The cast matters
// where char is signed: the bytes of non-ASCII characters would be negative there and count as
// below 0x20.
bool fits_delete_body(std::string_view key) {
  // U+FFFE and U+FFFF are no XML characters either.
  return !key.empty() && std::ranges::none_of(key, [](char c) { return static_cast<unsigned char>(c) < 0x20; }) &&
         key.find("\xEF\xBF\xBE") == std::string_view::npos && key.find("\xEF\xBF\xBF") == std::string_view::npos;
}

std::string delete_request_body(const std::vector<std::string>& keys) {
  std::string out = R"(<?xml version="1.0" encoding="UTF-8"?>)";
  // In quiet mode the store lists only the keys it could not delete, which is why the reader looks
  // for Error entries alone.
  out += R"(<Delete xmlns="http://s3.amazonaws.com/doc/2006-03-01/"><Quiet>true</Quiet>)";
  for (const auto& key : keys) {
    out += "<Object><Key>";
    append_escaped(out, key);
    out += "</Key></Object>";
  }
  out += "</Delete>";
  return out;
}

std::vector<KeyFailure> delete_result_errors(std::string_view xml) {
  std::vector<KeyFailure> out;
  for (;;) {
    const auto start = xml.find("<Error>");
    if (start == std::string_view::npos) break;
    const auto end = xml.find("</Error>", start);
    if (end == std::string_view::npos) break;
    // Limits the look-ups to this entry, so a missing Code or Message cannot be taken from the
    // next one.
    const std::string_view entry = xml.substr(start, end - start);
    // An entry without a key is skipped. Code "AccessDenied" with message "no" becomes
    // "AccessDenied: no"; a missing part is left empty around the colon.
    if (auto key = element_text(entry, "Key")) {
      out.push_back({std::move(*key), element_text(entry, "Code").value_or("") + ": " +
                                          element_text(entry, "Message").value_or("")});
    }
    // The closing tag stays at the front, but it cannot match the search for an opening one, so
    // the loop still moves on.
    xml.remove_prefix(end);
  }
  return out;
}

// The tag is searched without its closing bracket so that a root element with a namespace
// attribute matches.
bool is_delete_result(std::string_view xml) { return xml.find("<DeleteResult") != std::string_view::npos; }

}  // namespace korvanta::r2
