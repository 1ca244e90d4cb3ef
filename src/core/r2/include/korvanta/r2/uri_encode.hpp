#pragma once
#include <string>
#include <string_view>

namespace korvanta::r2 {

// Percent-encodes every UTF-8 byte except A-Z a-z 0-9 - . _ ~ (upper-case hex);
// "/" is kept unless encode_slash asks for "%2F".
std::string uri_encode(std::string_view text, bool encode_slash);

}  // namespace korvanta::r2
