// Cutting UTF-8 text without splitting a character.
#include "korvanta/util/unicode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvanta::unicode {
namespace {

TEST(Unicode, FirstCodePointsCountsCharactersNotBytes) {
  struct Case {
    std::string text;
    std::size_t count;
    std::string expected;
  };
  // A count beyond the end gives the whole text. The last literal is split because a hex escape
  // would take the following b and c as further digits.
  const std::vector<Case> cases = {
      {"abc", 2, "ab"},
      {"abc", 5, "abc"},
      {"", 3, ""},
      {"é€😀x", 3, "é€😀"},
      {"é€😀x", 0, ""},
      {"a\xff"
       "bc",
       2, "a\xff"},  // an invalid byte is one
  };
  for (const auto& c : cases) EXPECT_EQ(first_code_points(c.text, c.count), c.expected) << c.text << " " << c.count;
}

TEST(Unicode, CodePointStartStepsBackToTheLeadByte) {
  const std::string text = "a\xc3\xa9\xf0\x9f\x98\x80";  // a é 😀
  // é fills bytes 1 and 2, the emoji 3 to 6, so index 5 steps back to 3. Index 7 is the text's
  // length; it and anything beyond come back unchanged.
  const std::vector<std::pair<std::size_t, std::size_t>> cases = {{0, 0}, {1, 1}, {2, 1}, {3, 3},  {4, 3},
                                                                  {5, 3}, {6, 3}, {7, 7}, {50, 50}};
  for (const auto& [index, start] : cases) EXPECT_EQ(code_point_start(text, index), start) << index;
}

}  // namespace
}  // namespace korvanta::unicode
