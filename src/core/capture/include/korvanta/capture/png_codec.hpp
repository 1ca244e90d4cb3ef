#pragma once
// PNG encoding and decoding of 8-bit RGBA pixels (libpng).
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "korvanta/util/result.hpp"

namespace korvanta::capture {

struct PngSettings {
  int compression_level = 3;  // zlib level 0..9
  int filters = 0x20;         // libpng PNG_FILTER_* mask; 0x20 = PNG_FILTER_UP
  int strategy = 0;           // zlib strategy; 0 = Z_DEFAULT_STRATEGY
};

// What capture uses, chosen by measurement on a 4K screenshot (bench/capture):
// about a fifth of the time of libpng's defaults (level 6, adaptive filtering)
// for a file about a tenth larger, so a new screenshot does not stall the loop.
inline constexpr PngSettings CAPTURE_PNG_SETTINGS{};

// The PNG file for width x height pixels; rgba holds at least width * height * 4 bytes.
Result<std::vector<std::uint8_t>> encode_png(std::uint32_t width, std::uint32_t height,
                                             std::span<const std::uint8_t> rgba,
                                             const PngSettings& settings = CAPTURE_PNG_SETTINGS);

struct DecodedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // tightly packed, 8 bits per channel
};

// Any PNG, converted to tightly packed 8-bit RGBA.
Result<DecodedImage> decode_png(std::span<const std::uint8_t> png);

}  // namespace korvanta::capture
