#include <gtest/gtest.h>

#include "korvanta/capture/md5.hpp"
#include "korvanta/capture/png_codec.hpp"
#include "korvanta/capture/update_payload.hpp"

namespace korvanta::capture {
namespace {

TEST(Md5, KnownDigests) {
  // RFC 1321 test suite.
  EXPECT_EQ(md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(md5_hex("12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
            "57edf4a22be3c955ac49da2e2107b67a");
}

std::vector<std::uint8_t> pixels(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> p(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>((i * 31) ^ (i >> 7));
  return p;
}

struct PngCase {
  std::string name;
  PngSettings settings;
};

class PngRoundTrip : public ::testing::TestWithParam<PngCase> {};

TEST_P(PngRoundTrip, DecodesToTheSamePixels) {
  const auto original = pixels(37, 23);
  auto png = encode_png(37, 23, original, GetParam().settings);
  ASSERT_TRUE(png.ok()) << png.error();
  ASSERT_GE(png->size(), 8u);
  EXPECT_EQ(std::vector<std::uint8_t>(png->begin(), png->begin() + 8),
            (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
  auto decoded = decode_png(*png);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded->width, 37u);
  EXPECT_EQ(decoded->height, 23u);
  EXPECT_EQ(decoded->rgba, original);
}

INSTANTIATE_TEST_SUITE_P(Settings, PngRoundTrip,
                         ::testing::Values(PngCase{"capture", CAPTURE_PNG_SETTINGS},
                                           PngCase{"stored", PngSettings{0, 0x08, 0}},
                                           PngCase{"best_all_filters", PngSettings{9, 0xF8, 0}}),
                         [](const auto& test_info) { return test_info.param.name; });

TEST(Png, RejectsBadInput) {
  EXPECT_FALSE(encode_png(0, 1, pixels(1, 1)).ok());
  EXPECT_FALSE(encode_png(2, 2, pixels(1, 1)).ok());
  const std::vector<std::uint8_t> junk{1, 2, 3, 4, 5};
  auto decoded = decode_png(junk);
  ASSERT_FALSE(decoded.ok());
  EXPECT_TRUE(decoded.error().starts_with("PNG decode failed: "));
}

TEST(UpdatePayload, EscapesAndKeepsFieldOrder) {
  const ClipboardUpdatePayload p{"ä\t\"x\"", 1700000000, "text", "App", "Doc - App"};
  EXPECT_EQ(to_json(p),
            "{\"text\":\"ä\\t\\\"x\\\"\",\"timestamp\":1700000000,\"content_type\":\"text\",\"source_app\":\"App\","
            "\"source_window\":\"Doc - App\"}");
}

}  // namespace
}  // namespace korvanta::capture
