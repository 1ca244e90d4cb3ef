#include "korvanta/update/base64.hpp"

#include "korvanta/auth/base64url.hpp"

namespace korvanta::update {

// The standard alphabet differs from the URL-safe one in two symbols and in
// padding; after checking both, the strict URL-safe decoder does the work.
Result<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return fail("Base64 text must come in groups of four symbols");
  std::string_view body = text;
  if (body.ends_with("==")) {
    body.remove_suffix(2);
  } else if (body.ends_with("=")) {
    body.remove_suffix(1);
  }
  std::string url(body);
  for (char& c : url) {
    if (c == '-' || c == '_' || c == '=') return fail("invalid Base64 symbol");
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return auth::base64url_decode(url);
}

}  // namespace korvanta::update
