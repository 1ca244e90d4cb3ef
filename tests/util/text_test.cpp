/*
 * Checks the helpers that trim, count, validate and quote UTF-8 text, and that error texts stay
 * correct when many threads ask at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "korvanta/util/text.hpp"

namespace korvanta::text {
namespace {

TEST(Text, TrimUsesUnicodeWhiteSpace) {
  // The ideographic space, the no-break space and the line separator go; the blank between the
  // letters stays.
  EXPECT_EQ(trim("\u3000\u00a0 a b\u2028\t"), "a b");
  EXPECT_EQ(trim(" \u200b "), "\u200b");  // zero-width space is not White_Space
  EXPECT_EQ(trim("   "), "");
}

TEST(Text, Utf8LengthCountsCodePoints) {
  EXPECT_EQ(utf8_length(""), 0u);
  EXPECT_EQ(utf8_length("abc"), 3u);
  // These characters take two, three and four bytes, so nine bytes count as 3.
  EXPECT_EQ(utf8_length("é€😀"), 3u);
}

TEST(Text, Utf8Validation) {
  EXPECT_TRUE(is_valid_utf8("é€😀"));
  // A lead byte without its continuation byte.
  EXPECT_FALSE(is_valid_utf8("\xc3"));
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // surrogate
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));      // overlong
}

TEST(Text, QuotedEscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(quoted("we\"ird\\\n\x01"), "\"we\\\"ird\\\\\\n\\u{1}\"");
}

// Each thread gets its own text, even for codes strerror has to format.
TEST(Text, ErrnoTextFromManyThreadsAtOnce) {
  EXPECT_EQ(errno_text(ENOENT), "No such file or directory");
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  threads.reserve(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&wrong, t] {
      // Each thread has its own code, so a buffer shared between threads would show up as another
      // thread's number.
      const int code = 100000 + t;
      const std::string expected = "Unknown error " + std::to_string(code);
      for (int i = 0; i < 2000; ++i) {
        if (errno_text(code) != expected) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace korvanta::text
