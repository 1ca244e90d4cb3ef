/*
 * Checks that decompression gives back the original bytes whatever size it is told to expect,
 * refuses damaged input, and works from several threads at once. The inputs are compressed on the
 * spot by the fixture, so each test knows the exact plain text.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "brotli_fixture.hpp"
#include "korvanta/assets/brotli.hpp"

namespace korvanta::assets {
namespace {

TEST(Brotli, RoundTripsWhateverTheSizeHint) {
  std::string plain;
  // Gives varied digits that are the same on every run: 0, 919, 838, 757 and so on.
  for (int i = 0; i < 50000; ++i) plain += std::to_string(i * 7919 % 1000) + ",";
  auto packed = testing::brotli_compress(plain);
  // The hints are none, far too small, exact and three times too large.
  for (std::size_t hint : {std::size_t{0}, std::size_t{1}, plain.size(), plain.size() * 3}) {
    auto out = brotli_decompress(packed, hint);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(*out, plain) << "hint " << hint;
  }
}

TEST(Brotli, EmptyInputFileRoundTrips) {
  auto out = brotli_decompress(testing::brotli_compress(""));
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(*out, "");
}

TEST(Brotli, TruncatedCorruptAndTrailingInputAreErrors) {
  auto packed = testing::brotli_compress(std::string(5000, 'a') + "tail");
  auto truncated = std::vector<unsigned char>(packed.begin(), packed.end() - 2);
  EXPECT_FALSE(brotli_decompress(truncated).ok());
  EXPECT_FALSE(brotli_decompress(std::vector<unsigned char>{}).ok());

  auto corrupt = packed;
  corrupt[0] ^= 0xff;
  corrupt[1] ^= 0xff;
  auto bad = brotli_decompress(corrupt);
  EXPECT_FALSE(bad.ok());

  auto trailing = packed;
  // The stream is complete before this byte, so the error must come from the leftover input.
  trailing.push_back(0x00);
  auto extra = brotli_decompress(trailing);
  ASSERT_FALSE(extra.ok());
}

TEST(Brotli, ManyThreadsDecodeTheSameRowsAtOnce) {
  const std::string plain(200000, 'k');
  const auto packed = testing::brotli_compress(plain);
  std::vector<std::thread> threads;
  threads.reserve(8);
  // Each thread writes only its own element, so the counts need no lock, and they are checked
  // after the joins.
  std::vector<int> good(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        auto out = brotli_decompress(packed, plain.size());
        if (out.ok() && *out == plain) ++good[static_cast<std::size_t>(t)];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int g : good) EXPECT_EQ(g, 20);
}

}  // namespace
}  // namespace korvanta::assets
