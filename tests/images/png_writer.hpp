#pragma once
// Writing small PNG fixtures of any colour type and depth with libpng's classic
// writer: the rows are given as the file stores them (big-endian 16-bit samples).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvanta::images::testing {

struct PngFixture {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  int color_type = 0;  // PNG_COLOR_TYPE_*
  int bit_depth = 8;
  std::vector<std::uint8_t> rows{};     // height rows, packed as in the file
  std::vector<std::uint8_t> palette{};  // RGB triples, for palette pictures
  std::vector<std::uint8_t> trns{};     // palette alphas, or one grey/RGB sample (16-bit values)
  std::optional<double> gamma{};        // a gAMA chunk
  bool interlaced = false;
};

std::vector<std::uint8_t> write_png(const PngFixture& f);

// The PNG signature and an IHDR for width x height RGBA, and nothing after it.
std::vector<std::uint8_t> header_only_png(std::uint32_t width, std::uint32_t height);

}  // namespace korvanta::images::testing
