// The default window icon: a blue clipboard on white, drawn at compile time.
#include "korvanta/shell/app_context.hpp"

namespace korvanta::shell {
namespace {

// Both corners are inclusive: x from 7 to 24 covers 18 pixels.
constexpr bool in_rect(int x, int y, int x0, int y0, int x1, int y1) {
  return x >= x0 && x <= x1 && y >= y0 && y <= y1;
}

constexpr bool is_glyph(int x, int y) {
  const bool board = in_rect(x, y, 7, 5, 24, 28) && !in_rect(x, y, 9, 7, 22, 26);  // 2 px outline
  const bool clip = in_rect(x, y, 12, 3, 19, 8);
  // The range 0 to 31 leaves the height to the row test, so each line is one pixel high and ten
  // wide.
  const bool lines = (y == 13 || y == 17 || y == 21) && in_rect(x, y, 11, 0, 20, 31);
  return board || clip || lines;
}

constexpr std::array<std::uint8_t, 32 * 32 * 4> draw() {
  std::array<std::uint8_t, 32 * 32 * 4> px{};
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      // Rows follow one another, four bytes a pixel: x 1, y 2 starts at (2 * 32 + 1) * 4 = 260.
      const auto i = static_cast<std::size_t>(y * 32 + x) * 4;
      const bool blue = is_glyph(x, y);
      px[i + 0] = blue ? 0x3b : 0xff;
      px[i + 1] = blue ? 0x82 : 0xff;
      px[i + 2] = blue ? 0xf6 : 0xff;
      px[i + 3] = 0xff;
    }
  }
  return px;
}

constexpr std::array<std::uint8_t, 32 * 32 * 4> kPixels = draw();

}  // namespace

const WindowIcon DEFAULT_WINDOW_ICON{32, 32, kPixels};

}  // namespace korvanta::shell
