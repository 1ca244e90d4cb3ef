/*
 * Makes screenshot-like pictures and packs them into PNG data in memory, so a test can put a
 * picture on the clipboard and compare what comes back byte for byte. The pixels pass from the
 * generator to the encoder as a plain RGBA vector. Neither function keeps state, so equal
 * arguments give equal pixels.
 */
#include "sample_images.hpp"

#include <png.h>

#include <cstring>
#include <random>

namespace korvanta::platform::testing {

std::string png_file(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgba) {
  png_image image;
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With no buffer libpng only reports the size needed; the second call writes. Stride 0 means
  // tightly packed rows, so rgba must hold width * height * 4 bytes. Failure gives an empty
  // string.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr)) return {};
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr)) return {};
  out.resize(size);
  return out;
}

std::vector<std::uint8_t> screenshot_pixels(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  std::vector<std::uint8_t> p(std::size_t{width} * height * 4);
  std::mt19937 rng(seed);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* px = &p[(std::size_t{y} * width + x) * 4];
      std::uint8_t r, g, b;
      if (y < height / 12) {  // title bar gradient
        r = static_cast<std::uint8_t>(40 + x * 60 / width);
        g = 44;
        b = static_cast<std::uint8_t>(52 + seed % 7);
      } else if (x < width / 5) {  // side panel with text-like strokes
        const bool ink = ((x / 3 + y / 2) % 11 == 0) && (y % 24 < 14);
        r = g = b = ink ? 30 : 238;
      } else if (x > width * 3 / 5 && y > height / 2) {  // photo
        const auto noise = static_cast<int>(rng() % 24);
        // Wraps near the right edge: 254 + 23 = 277 becomes 21.
        r = static_cast<std::uint8_t>((x * 255 / width + noise) & 0xFF);
        g = static_cast<std::uint8_t>((y * 255 / height + noise) & 0xFF);
        b = static_cast<std::uint8_t>((128 + noise * 3) & 0xFF);
      } else {  // document with lines of text
        const bool ink = (y % 28 < 16) && ((x * 7 + y * 3 + seed) % 13 < 4) && (x % 90 < 80);
        r = g = b = ink ? 20 : 255;
      }
      px[0] = r;
      px[1] = g;
      px[2] = b;
      px[3] = 255;
    }
  }
  return p;
}

}  // namespace korvanta::platform::testing
