// PNG bytes from the clipboard or the object store.
#include <cstddef>
#include <cstdint>
#include <span>

#include "korvanta/capture/png_codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto image = korvanta::capture::decode_png(std::span<const std::uint8_t>(data, size));
  if (image && image->rgba.size() != std::size_t{image->width} * image->height * 4) __builtin_trap();
  return 0;
}
