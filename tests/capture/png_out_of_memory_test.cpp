// encode_png when its output cannot grow: a failure value, and no exception
// left half-handled behind. Its own program, as it replaces operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <new>
#include <random>
#include <vector>

#include "korvanta/capture/png_codec.hpp"

namespace {
std::atomic<std::size_t> refuse_from{0};  // allocations of this size or more fail; 0: none
}  // namespace

void* operator new(std::size_t size) {
  const std::size_t limit = refuse_from.load();
  if (limit != 0 && size >= limit) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace korvanta::capture {
namespace {

TEST(CapturePngOutOfMemory, OutputThatCannotGrowFailsCleanly) {
  constexpr std::uint32_t side = 256;
  std::vector<std::uint8_t> pixels(std::size_t{side} * side * 4);
  std::mt19937 random(7);
  for (auto& b : pixels) b = static_cast<std::uint8_t>(random());  // noise: the file outgrows its first reserve

  // The encoder reserves a quarter of the pixel bytes up front; growing past that fails.
  refuse_from = pixels.size() / 4 + 1;
  auto png = encode_png(side, side, pixels);
  refuse_from = 0;

  ASSERT_FALSE(png.ok());
  EXPECT_EQ(png.error(), "out of memory");
  EXPECT_FALSE(std::current_exception()) << "the allocation failure was left half-handled";

  // The encoder still works afterwards.
  auto again = encode_png(side, side, pixels);
  ASSERT_TRUE(again.ok()) << again.error();
  auto decoded = decode_png(*again);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded->rgba, pixels);
}

}  // namespace
}  // namespace korvanta::capture
