/*
 * Turns the bytes of a request head into an HttpRequest, or into an HttpError carrying the status
 * to answer with. The caller finds the end of the head with find_head_end and passes that prefix
 * to parse_request_head, which takes the request line, then the headers, and stops at the first
 * violation. The body is left to the caller, who learns its size from content_length. The path
 * stays encoded until percent_decode is applied to it.
 */
#include "korvanta/testhost/http_request.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace korvanta::testhost {
namespace {

// The cast is needed because isalnum is undefined for negative values, which a char above 0x7F can
// be.
bool is_tchar(char c) {
  if (std::isalnum(static_cast<unsigned char>(c)) != 0) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_tchar); }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

Failure<HttpError> bad(int status, std::string reason) {
  return Failure<HttpError>{HttpError{status, std::move(reason)}};
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Compares exactly, which works because the parser stores names in lower case. The view points
// into headers, so it must not outlive the request.
std::optional<std::string_view> HttpRequest::header(std::string_view lower_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_name) return std::string_view(value);
  }
  return std::nullopt;
}

std::optional<std::size_t> find_head_end(std::string_view buffer) {
  const auto at = buffer.find("\r\n\r\n");
  if (at == std::string_view::npos) return std::nullopt;
  // For "GET / HTTP/1.1\r\n\r\n" the match is at 14 and the answer is 18.
  return at + 4;
}

Result<HttpRequest, HttpError> parse_request_head(std::string_view head, const HttpLimits& limits) {
  if (head.size() > limits.max_head_bytes) return bad(431, "request head too large");
  if (!head.ends_with("\r\n\r\n")) return bad(400, "incomplete request head");
  head.remove_suffix(2);  // keep the CRLF of the last line

  HttpRequest req;
  bool first = true;
  std::optional<std::size_t> content_length;
  while (!head.empty()) {
    const auto eol = head.find("\r\n");
    if (eol == std::string_view::npos) return bad(400, "malformed line ending");
    const std::string_view line = head.substr(0, eol);
    head.remove_prefix(eol + 2);
    // The split is on CRLF pairs, so a lone CR or LF would otherwise stay inside a line and end up
    // in a stored value.
    if (line.find_first_of("\r\n") != std::string_view::npos || line.find('\0') != std::string_view::npos) {
      return bad(400, "malformed line");
    }

    if (first) {
      first = false;
      const auto sp1 = line.find(' ');
      // Passes npos on when there is no first space; npos + 1 would wrap to 0 and search from the
      // start again.
      const auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
      if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) {
        return bad(400, "malformed request line");
      }
      const auto method = line.substr(0, sp1);
      const auto target = line.substr(sp1 + 1, sp2 - sp1 - 1);
      const auto version = line.substr(sp2 + 1);
      if (!is_token(method)) return bad(400, "malformed method");
      if (version != "HTTP/1.1" && version != "HTTP/1.0") return bad(505, "unsupported HTTP version");
      if (target.empty() || target.front() != '/') return bad(400, "request target must be an absolute path");
      req.method = std::string(method);
      req.target = std::string(target);
      // "/a?b#c" gives the path "/a"; with neither mark, end is npos and the path is the whole
      // target.
      auto end = req.target.find_first_of("?#");
      req.path = req.target.substr(0, end);
      continue;
    }

    if (line.empty()) return bad(400, "malformed header line");
    if (line.front() == ' ' || line.front() == '\t') return bad(400, "folded header lines are not accepted");
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return bad(400, "malformed header line");
    const auto name = line.substr(0, colon);
    // Also refuses a space before the colon, as in "Host : x", since a space is not a token
    // character.
    if (!is_token(name)) return bad(400, "malformed header name");
    if (req.headers.size() >= limits.max_headers) return bad(431, "too many header fields");
    std::string lname = lower(name);
    const auto value = trim_ows(line.substr(colon + 1));

    if (lname == "transfer-encoding") return bad(501, "transfer codings are not supported");
    if (lname == "content-length") {
      std::size_t n = 0;
      const auto* b = value.data();
      const auto* e = value.data() + value.size();
      auto [ptr, ec] = std::from_chars(b, e, n);
      // The whole value must be digits: "12, 12" stops at the comma and "-1" does not convert. A
      // number too big for size_t sets ec and so gets 400, not 413.
      if (value.empty() || ec != std::errc() || ptr != e) return bad(400, "malformed Content-Length");
      // Repeated headers with the same number pass; differing ones would leave the body's end
      // ambiguous.
      if (content_length && *content_length != n) return bad(400, "conflicting Content-Length");
      if (n > limits.max_body_bytes) return bad(413, "request body too large");
      content_length = n;
    }
    req.headers.emplace_back(std::move(lname), std::string(value));
  }
  if (first) return bad(400, "empty request");
  req.content_length = content_length.value_or(0);
  return req;
}

Result<std::string> percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // Both digits must lie inside the text: "%4" has size 2, and 0 + 2 >= 2 fails, while "%41"
    // passes.
    if (i + 2 >= s.size()) return fail("bad percent escape");
    const int hi = hex_value(s[i + 1]);
    const int lo = hex_value(s[i + 2]);
    if (hi < 0 || lo < 0) return fail("bad percent escape");
    // "%2F" gives 2 * 16 + 15 = 47, a slash.
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

}  // namespace korvanta::testhost
