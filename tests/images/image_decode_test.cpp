// Decoding stored images to 8-bit RGBA: every PNG colour type and depth gives
// the expected pixels, with no gamma applied; other data gives the decoder's message.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "korvanta/images/image_decode.hpp"
#include "png_writer.hpp"

namespace korvanta::images {
namespace {

using testing::PngFixture;
using Bytes = std::vector<std::uint8_t>;

// Every case is checked as 2 x 1 pixels, so a new one must keep that size and list eight expected
// bytes.
struct DecodeCase {
  const char* name;
  PngFixture png;
  Bytes rgba;  // expected, 2 pixels
};

// The cases cover what has to be undone to reach 8-bit RGBA: 16-bit and packed samples, grey,
// palette indexes, the forms of tRNS and interlacing. Where the file holds no transparency, alpha
// must come out as 255. The gAMA case expects its samples back unchanged.
TEST(DecodeImage, EveryColourTypeGivesTheExpectedRgba) {
  // 16-bit samples are divided by 257 and rounded: 0x8000 is 32768, which gives 127.5 and so 128,
  // and 0x4000 gives 64. 2-bit grey is multiplied by 85, so 0b01 and 0b11 become 85 and 255; the
  // low four bits are padding. Packed pixels start at the high bits, so 0x10 means palette index
  // 1, then 0. For RGB and grey, tRNS names one colour in 16-bit samples: {0, 9, 0, 9, 0, 9} makes
  // only the pixel 9, 9, 9 transparent, and its colour stays.
  const std::vector<DecodeCase> cases{
      {.name = "8-bit RGBA passes unchanged",
       .png = {.width = 2, .color_type = PNG_COLOR_TYPE_RGB_ALPHA, .rows = {1, 2, 3, 4, 250, 251, 252, 0}},
       .rgba = {1, 2, 3, 4, 250, 251, 252, 0}},
      {.name = "RGB gains opaque alpha",
       .png = {.width = 2, .color_type = PNG_COLOR_TYPE_RGB, .rows = {10, 20, 30, 40, 50, 60}},
       .rgba = {10, 20, 30, 255, 40, 50, 60, 255}},
      {.name = "16-bit RGBA is scaled, not gamma-mapped (0x8000 is 128)",
       .png = {.width = 2,
               .color_type = PNG_COLOR_TYPE_RGB_ALPHA,
               .bit_depth = 16,
               .rows = {0x80, 0x00, 0xff, 0xff, 0x00, 0x00, 0x80, 0x00,  //
                        0x40, 0x00, 0x01, 0x00, 0xfe, 0xff, 0xff, 0xff}},
       .rgba = {128, 255, 0, 128, 64, 1, 254, 255}},
      {.name = "8-bit grey becomes RGB with opaque alpha",
       .png = {.width = 2, .color_type = PNG_COLOR_TYPE_GRAY, .rows = {0, 200}},
       .rgba = {0, 0, 0, 255, 200, 200, 200, 255}},
      {.name = "2-bit grey is expanded",
       .png = {.width = 2, .color_type = PNG_COLOR_TYPE_GRAY, .bit_depth = 2, .rows = {0b01'11'0000}},
       .rgba = {85, 85, 85, 255, 255, 255, 255, 255}},
      {.name = "16-bit grey with alpha",
       .png = {.width = 2,
               .color_type = PNG_COLOR_TYPE_GRAY_ALPHA,
               .bit_depth = 16,
               .rows = {0x80, 0x00, 0x80, 0x00, 0xff, 0xff, 0x00, 0x00}},
       .rgba = {128, 128, 128, 128, 255, 255, 255, 0}},
      {.name = "palette with tRNS alpha",
       .png = {.width = 2,
               .color_type = PNG_COLOR_TYPE_PALETTE,
               .rows = {1, 0},
               .palette = {255, 0, 0, 0, 0, 255},
               .trns = {255, 77}},
       .rgba = {0, 0, 255, 77, 255, 0, 0, 255}},
      {.name = "4-bit palette without tRNS",
       .png = {.width = 2,
               .color_type = PNG_COLOR_TYPE_PALETTE,
               .bit_depth = 4,
               .rows = {0x10},
               .palette = {1, 2, 3, 4, 5, 6}},
       .rgba = {4, 5, 6, 255, 1, 2, 3, 255}},
      {.name = "RGB tRNS colour becomes transparent",
       .png = {.width = 2, .color_type = PNG_COLOR_TYPE_RGB, .rows = {9, 9, 9, 1, 2, 3}, .trns = {0, 9, 0, 9, 0, 9}},
       .rgba = {9, 9, 9, 0, 1, 2, 3, 255}},
      {.name = "grey tRNS sample becomes transparent",
       .png = {.width = 2, .color_type = PNG_COLOR_TYPE_GRAY, .rows = {7, 8}, .trns = {0, 7}},
       .rgba = {7, 7, 7, 0, 8, 8, 8, 255}},
      {.name = "gAMA is ignored",
       .png = {.width = 2, .color_type = PNG_COLOR_TYPE_RGB, .rows = {100, 150, 200, 1, 128, 254}, .gamma = 1.0},
       .rgba = {100, 150, 200, 255, 1, 128, 254, 255}},
      {.name = "interlaced",
       .png = {.width = 2, .color_type = PNG_COLOR_TYPE_RGB, .rows = {5, 6, 7, 8, 9, 10}, .interlaced = true},
       .rgba = {5, 6, 7, 255, 8, 9, 10, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = testing::write_png(c.png);
    auto decoded = decode_image(file);
    // Must be an ASSERT, since the checks after it read the decoded value, which is there only on
    // success.
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(decoded->width, 2u);
    EXPECT_EQ(decoded->height, 1u);
    EXPECT_EQ(decoded->rgba, c.rgba);
  }
}

TEST(DecodeImage, DataThatIsNoPngGivesTheDecodersMessage) {
  struct Case {
    std::string data;
    std::string message;
  };
  // Empty input counts as an unknown format, like text. The JPEG case is recognised by its first
  // bytes and refused by name. The last case has the full PNG signature, so it gets past the
  // format check and fails in the PNG decoder itself.
  const std::vector<Case> cases{
      {.data = "hello, this is text", .message = "The image format could not be determined"},
      {.data = "", .message = "The image format could not be determined"},
      {.data = "\xFF\xD8\xFF\xE0 jpeg", .message = "JPEG images are not supported"},
      {.data = "\x89PNG\r\n\x1a\n broken", .message = "PNG error: "},
  };
  for (const auto& c : cases) {
    auto decoded = decode_image(Bytes(c.data.begin(), c.data.end()));
    ASSERT_FALSE(decoded.ok()) << c.data;
    // Only the start is compared, because the text after "PNG error: " depends on the failure
    // found.
    EXPECT_TRUE(decoded.error().starts_with(c.message)) << decoded.error();
  }
}

TEST(DecodeImage, TruncatedPngFails) {
  Bytes file = testing::write_png({.width = 2, .color_type = PNG_COLOR_TYPE_RGB, .rows = {1, 2, 3, 4, 5, 6}});
  // The closing IEND chunk takes 12 bytes, so cutting 20 also removes the checksum of the image
  // data chunk and the last 4 bytes of its compressed data. The result must be an error, not a
  // partly filled picture.
  file.resize(file.size() - 20);
  auto decoded = decode_image(file);
  ASSERT_FALSE(decoded.ok());
  EXPECT_TRUE(decoded.error().starts_with("PNG error: ")) << decoded.error();
}

// Address space in use now, in bytes.
std::size_t address_space_in_use() {
  // The first number in statm is the total size of the address space in pages, hence the
  // multiplication by the page size.
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// A header claiming 16384 x 16384 pixels (1 GiB of RGBA) is refused from the
// header alone: in a child whose address space allows only 64 MiB more, the
// answer is the size refusal, not an out-of-memory failure.
TEST(DecodeImage, OversizedHeaderIsRefusedBeforeAnyPixelBuffer) {
  const Bytes header = testing::header_only_png(16384, 16384);
  // The limit applies to a whole process, so it is set in a child; lowered here, it would stay in
  // force for the tests that follow.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child has to leave through _exit. If it returned from the test, it would carry on with the
  // rest of the test program as a second copy.
  if (child == 0) {
    // The limit counts the total address space, so what is already in use is added to the 64 MiB
    // of headroom. The pixels would need 16384 x 16384 x 4 = 1073741824 bytes, far beyond that.
    const rlimit limit{address_space_in_use() + (64u << 20), address_space_in_use() + (64u << 20)};
    ::setrlimit(RLIMIT_AS, &limit);
    auto decoded = decode_image(header);
    // The text is checked as well as the failure, so an error about memory does not count as the
    // refusal.
    const bool refused = !decoded.ok() && decoded.error().find("needs more than 536870912 bytes") != std::string::npos;
    ::_exit(refused ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit code means something only after a normal exit. A child killed by a signal, for
  // instance after an uncaught allocation failure, is caught here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace korvanta::images
