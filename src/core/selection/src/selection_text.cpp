#include "korvanta/selection/selection_text.hpp"

#include "korvanta/capture/unicode.hpp"

namespace korvanta::selection {

std::size_t code_point_count(std::string_view utf8) {
  std::size_t n = 0;
  capture::unicode::for_each_code_point(utf8, [&](char32_t) { ++n; });
  return n;
}

bool is_blank(std::string_view utf8) {
  bool blank = true;
  capture::unicode::for_each_code_point(utf8, [&](char32_t c) { blank = blank && capture::unicode::is_white_space(c); });
  return blank;
}

}  // namespace korvanta::selection
