// What the accessibility reader keeps and reads over a long day: one entry per
// program still on the bus, and no selected text past the PRIMARY reader's cap.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvanta/platform/atspi_reader.hpp"

namespace korvanta::platform {
namespace {

TEST(ProgramPids, ProgramsThatLeftTheBusAreForgottenAndTheCountIsCapped) {
  ProgramPids pids(4);
  pids.remember(":1.10", 100);
  pids.remember(":1.11", 101);
  pids.remember(":1.12", 102);
  pids.keep_only({":1.11", ":1.13"});
  EXPECT_EQ(pids.size(), 1u);
  EXPECT_EQ(pids.find(":1.11"), std::optional<pid_t>(101));
  EXPECT_FALSE(pids.find(":1.10").has_value());

  // A day of programs coming and going between two looks never grows it past the cap.
  for (int i = 0; i < 1000; ++i) pids.remember(":2." + std::to_string(i), 2000 + i);
  EXPECT_LE(pids.size(), 4u);
  EXPECT_EQ(pids.find(":2.999"), std::optional<pid_t>(2999));
}

TEST(SelectionCap, RangesAndTextsPastSixteenMebibytesAreNotRead) {
  constexpr std::int32_t cap = 16 * 1024 * 1024;
  struct Range {
    std::int32_t start, end;
    bool readable;
  };
  for (const Range& r : {Range{0, 1, true}, Range{5, 5, false}, Range{9, 3, false}, Range{0, cap, true},
                         Range{0, cap + 1, false}, Range{-2147483647 - 1, 2147483647, false}}) {
    EXPECT_EQ(selection_range_readable(r.start, r.end), r.readable) << r.start << ".." << r.end;
  }
  EXPECT_TRUE(selection_text_within_cap(std::size_t{cap}));
  EXPECT_FALSE(selection_text_within_cap(std::size_t{cap} + 1));
}

}  // namespace
}  // namespace korvanta::platform
