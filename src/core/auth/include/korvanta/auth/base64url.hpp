#pragma once
// Base64url without padding, as the parts of a compact JWT are written.
#include <string>
#include <string_view>

#include "korvanta/util/result.hpp"

namespace korvanta::auth {

// Strict: URL-safe alphabet only, no "=" padding, no stray bits in the last symbol.
Result<std::string> base64url_decode(std::string_view in);

std::string base64url_encode(std::string_view bytes);

}  // namespace korvanta::auth
