#pragma once
// Text rules of the worker: characters are Unicode code points; blank means
// every code point has the White_Space property.
#include <cstddef>
#include <string_view>

namespace korvanta::selection {

std::size_t code_point_count(std::string_view utf8);
bool is_blank(std::string_view utf8);

}  // namespace korvanta::selection
