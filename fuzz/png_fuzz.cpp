// PNG bytes from the clipboard (capture's reader) or the object store (the
// copy-back reader): both decoders see the same input.
#include <cstddef>
#include <cstdint>
#include <span>

#include "korvanta/capture/png_codec.hpp"
#include "korvanta/images/image_decode.hpp"

namespace {

void check(const korvanta::Result<korvanta::capture::DecodedImage>& image) {
  if (image && image->rgba.size() != std::size_t{image->width} * image->height * 4) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  check(korvanta::capture::decode_png(bytes));
  check(korvanta::images::decode_image(bytes));
  return 0;
}
