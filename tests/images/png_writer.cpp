/*
 * Produces PNG bytes in memory for the image tests. Complete pictures go through libpng, which
 * hands its output to a callback that appends to a vector, and libpng errors come back to the
 * caller as an exception. Bare headers are put together by hand, so they can claim a size with no
 * pixels behind it.
 */
#include "png_writer.hpp"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <stdexcept>

namespace korvanta::images::testing {
namespace {

void on_write(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
// A vector needs no flushing, but with a null callback libpng would fall back to its stdio version
// and treat the vector as a FILE.
void on_flush(png_structp) {}

// PNG stores integers with the highest byte first: 13 becomes 00 00 00 0D.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

}  // namespace

std::vector<std::uint8_t> write_png(const PngFixture& f) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here with a non-zero value, so this has to come before
  // the calls that write.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("cannot write the PNG fixture");
  }
  png_set_write_fn(png, &out, on_write, on_flush);
  png_set_IHDR(png, info, f.width, f.height, f.bit_depth, f.color_type,
               f.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  // An incomplete triple at the end is dropped: 7 bytes give two colours.
  for (std::size_t i = 0; i + 2 < f.palette.size(); i += 3) {
    palette.push_back(png_color{f.palette[i], f.palette[i + 1], f.palette[i + 2]});
  }
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  if (!f.trns.empty()) {
    if (f.color_type == PNG_COLOR_TYPE_PALETTE) {
      png_set_tRNS(png, info, f.trns.data(), static_cast<int>(f.trns.size()), nullptr);
    } else {
      png_color_16 colour{};
      // Joins two bytes, high one first: {0, 9} gives 9.
      const auto sample = [&](std::size_t i) {
        return static_cast<png_uint_16>((f.trns[2 * i] << 8) | f.trns[2 * i + 1]);
      };
      if (f.color_type == PNG_COLOR_TYPE_GRAY) {
        colour.gray = sample(0);
      } else {
        colour.red = sample(0);
        colour.green = sample(1);
        colour.blue = sample(2);
      }
      png_set_tRNS(png, info, nullptr, 0, &colour);
    }
  }
  if (f.gamma) png_set_gAMA(png, info, *f.gamma);
  // Writes the chunks set so far, so header, palette, tRNS and gamma must be set before it.
  png_write_info(png, info);
  // The row length comes from the data, not the width: two RGB pixels in one row give 6.
  const std::size_t stride = f.rows.size() / f.height;
  std::vector<png_bytep> rows(f.height);
  for (std::uint32_t y = 0; y < f.height; ++y) rows[y] = const_cast<png_bytep>(f.rows.data() + stride * y);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::vector<std::uint8_t> header_only_png(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<std::uint8_t> chunk{'I', 'H', 'D', 'R'};
  put_u32(chunk, width);
  put_u32(chunk, height);
  chunk.insert(chunk.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, no interlace
  // The length counts only the 13 data bytes, while the CRC below also covers the four letters of
  // the type.
  put_u32(out, 13);
  out.insert(out.end(), chunk.begin(), chunk.end());
  put_u32(out, static_cast<std::uint32_t>(crc32(0, chunk.data(), static_cast<uInt>(chunk.size()))));
  return out;
}

}  // namespace korvanta::images::testing
