#include <gtest/gtest.h>

#include "korvanta/util/text.hpp"

namespace korvanta::text {
namespace {

TEST(Text, TrimUsesUnicodeWhiteSpace) {
  EXPECT_EQ(trim("\u3000\u00a0 a b\u2028\t"), "a b");
  EXPECT_EQ(trim(" \u200b "), "\u200b");  // zero-width space is not White_Space
  EXPECT_EQ(trim("   "), "");
}

TEST(Text, Utf8LengthCountsCodePoints) {
  EXPECT_EQ(utf8_length(""), 0u);
  EXPECT_EQ(utf8_length("abc"), 3u);
  EXPECT_EQ(utf8_length("é€😀"), 3u);
}

TEST(Text, Utf8Validation) {
  EXPECT_TRUE(is_valid_utf8("é€😀"));
  EXPECT_FALSE(is_valid_utf8("\xc3"));
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // surrogate
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));      // overlong
}

TEST(Text, QuotedEscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(quoted("we\"ird\\\n\x01"), "\"we\\\"ird\\\\\\n\\u{1}\"");
}

}  // namespace
}  // namespace korvanta::text
