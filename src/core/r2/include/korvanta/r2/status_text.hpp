#pragma once
#include <string>
#include <string_view>

namespace korvanta::r2 {

// The standard reason phrase of an HTTP status code, or empty when it has none.
std::string_view reason_phrase(long status);

// "403 Forbidden"; "599 <unknown status code>" for a code without a phrase.
std::string status_text(long status);

}  // namespace korvanta::r2
