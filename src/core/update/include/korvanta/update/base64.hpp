#pragma once
// Standard Base64 with "=" padding, strictly decoded (one text per byte string).
#include <string>
#include <string_view>

#include "korvanta/util/result.hpp"

namespace korvanta::update {

Result<std::string> base64_decode(std::string_view text);

}  // namespace korvanta::update
