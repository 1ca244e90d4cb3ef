/*
 * Leaves counting and trimming to the shared Unicode helpers; a text that trims to nothing is
 * blank.
 */
#include "korvanta/selection/selection_text.hpp"

#include "korvanta/util/unicode.hpp"

namespace korvanta::selection {

std::size_t code_point_count(std::string_view utf8) { return unicode::utf8_length(utf8); }

bool is_blank(std::string_view utf8) { return unicode::trim_white_space(utf8).empty(); }

}  // namespace korvanta::selection
