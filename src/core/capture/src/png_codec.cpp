/*
 * Encodes RGBA pixels to PNG with libpng's row writer and decodes PNG bytes to RGBA with its
 * simplified API. For encoding, encode_png checks the sizes and owns the libpng structs,
 * encode_rows feeds the rows, and libpng hands the finished bytes to on_write. One WriteSink
 * serves as both I/O and error pointer, so a failure leaves its text there before on_error jumps
 * back into encode_rows. Decoding shares none of this and works on a single png_image.
 */
#include "korvanta/capture/png_codec.hpp"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <limits>
#include <new>

namespace korvanta::capture {

// settings.filters goes to png_set_filter as a raw number, so the build stops if libpng's flags
// have other values.
static_assert(PNG_FILTER_UP == 0x20 && PNG_FILTER_SUB == 0x10 && PNG_FILTER_NONE == 0x08);

namespace {

struct WriteSink {
  std::vector<std::uint8_t>* out = nullptr;
  bool out_of_memory = false;
  char message[256] = {};
};

void on_write(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<WriteSink*>(png_get_io_ptr(png));
  try {
    sink->out->insert(sink->out->end(), data, data + length);
  } catch (...) {
    sink->out_of_memory = true;
  }
  // png_error leaves by longjmp, which must not happen inside a handler: the
  // exception would never be finished with.
  if (sink->out_of_memory) png_error(png, "out of memory");
}

// The output is a vector, so there is nothing to flush; with a null callback libpng would fall
// back to its own stdio flush.
void on_flush(png_structp) {}

void on_error(png_structp png, png_const_charp message) {
  auto* sink = static_cast<WriteSink*>(png_get_error_ptr(png));
  // Copies at most 255 bytes, so the zero-initialized last byte keeps the text terminated.
  std::strncpy(sink->message, message ? message : "unknown error", sizeof(sink->message) - 1);
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// A peer's PNG header must not make us allocate without bound (256 MiB of RGBA).
constexpr std::uint64_t MAX_DECODED_PIXELS = std::uint64_t{64} * 1024 * 1024;

// Plain C-style body: no object with a destructor lives across setjmp/longjmp.
bool encode_rows(png_structp png, png_infop info, std::uint32_t width, std::uint32_t height, const std::uint8_t* rgba,
                 const PngSettings& settings) {
  // Returns 0 on the direct call and 1 when on_error jumps here, which ends the encoding from any
  // libpng call below.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, settings.compression_level);
  png_set_compression_strategy(png, settings.strategy);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, settings.filters);
  png_write_info(png, info);
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  for (std::uint32_t y = 0; y < height; ++y) {
    png_write_row(png, const_cast<png_bytep>(rgba + stride * y));
  }
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_png(std::uint32_t width, std::uint32_t height,
                                             std::span<const std::uint8_t> rgba, const PngSettings& settings) {
  if (width == 0 || height == 0) return fail("Zero width or height");
  if (width > PNG_USER_WIDTH_MAX || height > PNG_USER_HEIGHT_MAX) return fail("Image too large for PNG");
  const std::uint64_t needed = std::uint64_t{width} * 4 * height;
  if (rgba.size() < needed) return fail("Pixel buffer too small");

  std::vector<std::uint8_t> out;
  WriteSink sink;
  sink.out = &out;
  try {
    // Starts with one byte per pixel, a quarter of the raw size: 1920 x 1080 needs 8,294,400 input
    // bytes and reserves 2,073,600. Larger output still fits, because on_write grows the vector.
    out.reserve(static_cast<std::size_t>(needed / 4));
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_error, on_warning);
  if (!png) return fail("out of memory");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return fail("out of memory");
  }
  png_set_write_fn(png, &sink, on_write, on_flush);
  const bool ok = encode_rows(png, info, width, height, rgba.data(), settings);
  png_destroy_write_struct(&png, &info);
  if (!ok) return fail(std::string(sink.message));
  return out;
}

Result<DecodedImage> decode_png(std::span<const std::uint8_t> bytes) {
  png_image image;
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    return fail(std::string("PNG decode failed: ") + image.message);
  }
  image.format = PNG_FORMAT_RGBA;
  // Only the header has been read so far, so the limit applies before the pixel buffer exists.
  // 8192 x 8192 is exactly the limit and passes.
  if (std::uint64_t{image.width} * image.height > MAX_DECODED_PIXELS) {
    png_image_free(&image);
    return fail("PNG decode failed: image too large");
  }
  DecodedImage out;
  out.width = image.width;
  out.height = image.height;
  try {
    // PNG_IMAGE_SIZE depends on image.format, so the format must be set first; RGBA gives four
    // bytes per pixel.
    out.rgba.resize(PNG_IMAGE_SIZE(image));
  } catch (...) {
    png_image_free(&image);
    return fail("PNG decode failed: out of memory");
  }
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    std::string message = std::string("PNG decode failed: ") + image.message;
    png_image_free(&image);
    return fail(std::move(message));
  }
  return out;
}

}  // namespace korvanta::capture
