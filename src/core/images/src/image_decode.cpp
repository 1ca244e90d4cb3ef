/*
 * Turns PNG bytes into unpadded RGBA rows, and names some other formats in its refusal. After the
 * signature test the size is checked on the raw header, then libpng reads the header, sets up the
 * conversions and fills the rows. One ReadSource serves the callbacks as both input position and
 * place for the error text. libpng reports errors by longjmp, so each reading stage sets its own
 * jump point and returns false, which the caller turns into a failure.
 */
#include "korvanta/images/image_decode.hpp"

#include <png.h>

#include <optional>
#include <utility>
#include <csetjmp>
#include <cstring>
#include <string_view>

namespace korvanta::images {
namespace {

// Registered with libpng twice, as the read pointer and as the error pointer, so it must outlive
// the read struct.
struct ReadSource {
  std::span<const std::uint8_t> data;
  std::size_t offset = 0;
  char message[256] = {};
};

void on_read(png_structp png, png_bytep out, png_size_t length) {
  auto* src = static_cast<ReadSource*>(png_get_io_ptr(png));
  // offset never exceeds the size, so the subtraction cannot wrap; comparing this way also avoids
  // overflow in offset + length.
  if (length > src->data.size() - src->offset) png_error(png, "the PNG data ends early");
  std::memcpy(out, src->data.data() + src->offset, length);
  src->offset += length;
}

void on_error(png_structp png, png_const_charp message) {
  auto* src = static_cast<ReadSource*>(png_get_error_ptr(png));
  // Copies at most 255 characters; the zero-filled last byte keeps the text terminated.
  std::strncpy(src->message, message ? message : "unknown error", sizeof(src->message) - 1);
  // libpng requires that an error handler does not return; this lands in the setjmp of the stage
  // that is running.
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// Width and height from the IHDR chunk, which must follow the signature; read
// before libpng runs, since libpng reads on to the first image data.
std::optional<std::pair<std::uint32_t, std::uint32_t>> ihdr_size(std::span<const std::uint8_t> b) {
  // 24 bytes cover the signature (8), chunk length (4), chunk type (4), width (4) and height (4).
  if (b.size() < 24 || std::memcmp(b.data() + 12, "IHDR", 4) != 0) return std::nullopt;
  // PNG integers are big-endian: bytes 00 00 01 00 give 256.
  const auto u32 = [&](std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           std::uint32_t{b[at + 3]};
  };
  return std::make_pair(u32(16), u32(20));
}

// Reads the header and sets up the transforms; says the output size. Plain
// C-style: no object with a destructor lives across setjmp/longjmp.
bool read_header(png_structp png, png_infop info, png_uint_32* width, png_uint_32* height) {
  if (setjmp(png_jmpbuf(png))) return false;
  // Lifts libpng's own default limits on width and height, leaving the byte limit to decide.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_read_info(png, info);
  int bit_depth = 0;
  int color_type = 0;
  png_get_IHDR(png, info, width, height, &bit_depth, &color_type, nullptr, nullptr, nullptr);
  // Palette to RGB, grey below 8 bits to 8, tRNS to alpha.
  png_set_expand(png);
  if (bit_depth == 16) png_set_scale_16(png);
  if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  // Opaque alpha for pictures without one (after expansion, tRNS gives a real one).
  png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  // Applies the requested conversions to info, so the row size read later is that of the RGBA
  // output.
  png_read_update_info(png, info);
  return true;
}

bool read_rows(png_structp png, png_bytepp rows) {
  // A new jump point is needed because the one set in read_header died when that function
  // returned.
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  png_read_end(png, nullptr);
  return true;
}

struct ReadStructs {
  png_structp png = nullptr;
  png_infop info = nullptr;
  // info stays null when its creation failed, and then only the read struct is freed.
  ~ReadStructs() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

std::string_view known_other_format(std::span<const std::uint8_t> b) {
  const auto starts = [&](std::string_view sig) {
    return b.size() >= sig.size() && std::memcmp(b.data(), sig.data(), sig.size()) == 0;
  };
  if (starts("\xFF\xD8\xFF")) return "JPEG";
  if (starts("GIF87a") || starts("GIF89a")) return "GIF";
  if (starts("BM")) return "BMP";
  // RIFF is a container for other formats too, so the type at byte 8 must also match.
  if (b.size() >= 12 && starts("RIFF") && std::memcmp(b.data() + 8, "WEBP", 4) == 0) return "WebP";
  if (starts("II*") || starts("MM\x00*")) return "TIFF";
  return {};
}

Result<capture::DecodedImage> decode_png_classic(std::span<const std::uint8_t> bytes) {
  if (const auto size = ihdr_size(bytes)) {
    const auto [w, h] = *size;
    // Widened to 64 bits before multiplying, as 65536x65536 would wrap to 0 in 32. A 16384x8192
    // picture needs exactly the limit and passes.
    if (std::uint64_t{w} * h * 4 > MAX_DECODED_IMAGE_BYTES) {
      return fail("the image of " + std::to_string(w) + "x" + std::to_string(h) + " pixels needs more than " +
                  std::to_string(MAX_DECODED_IMAGE_BYTES) + " bytes");
    }
  }
  ReadSource source{bytes, 0, {}};
  ReadStructs s;
  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, on_error, on_warning);
  if (!s.png) return fail("out of memory");
  s.info = png_create_info_struct(s.png);
  if (!s.info) return fail("out of memory");
  png_set_read_fn(s.png, &source, on_read);

  png_uint_32 width = 0;
  png_uint_32 height = 0;
  if (!read_header(s.png, s.info, &width, &height)) return fail("PNG error: " + std::string(source.message));
  // A missing or misplaced IHDR fails in libpng; this holds for what it read.
  if (std::uint64_t{width} * height * 4 > MAX_DECODED_IMAGE_BYTES) return fail("the image is too large");
  const std::size_t stride = png_get_rowbytes(s.png, s.info);
  // The row pointers and the unpadded result both rely on four bytes per pixel.
  if (stride != std::size_t{width} * 4) return fail("unexpected row layout after conversion");

  capture::DecodedImage out;
  out.width = width;
  out.height = height;
  std::vector<png_bytep> rows;
  try {
    out.rgba.resize(stride * height);
    rows.resize(height);
  } catch (...) {
    return fail("out of memory");
  }
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = out.rgba.data() + stride * y;
  // rows and out belong to this frame, not to the one the jump leaves, so they are destroyed
  // normally on failure.
  if (!read_rows(s.png, rows.data())) return fail("PNG error: " + std::string(source.message));
  return out;
}

}  // namespace

Result<capture::DecodedImage> decode_image(std::span<const std::uint8_t> bytes) {
  // The length is tested first because the comparison reads eight bytes.
  if (bytes.size() >= 8 && png_sig_cmp(bytes.data(), 0, 8) == 0) return decode_png_classic(bytes);
  const std::string_view other = known_other_format(bytes);
  if (!other.empty()) return fail(std::string(other) + " images are not supported");
  return fail("The image format could not be determined");
}

}  // namespace korvanta::images
