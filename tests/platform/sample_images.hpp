#pragma once
// Sample pictures for the capture tests and benchmark.
#include <cstdint>
#include <string>
#include <vector>

namespace korvanta::platform::testing {

// A PNG file (written by libpng's simplified writer) of tightly packed RGBA pixels.
std::string png_file(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgba);
// Screenshot-like pixels: flat areas, text-like strokes, gradients and a noisy photo.
std::vector<std::uint8_t> screenshot_pixels(std::uint32_t width, std::uint32_t height, std::uint32_t seed);

}  // namespace korvanta::platform::testing
