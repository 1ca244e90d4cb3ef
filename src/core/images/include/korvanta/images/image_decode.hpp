#pragma once
// Decoding a stored image to 8-bit RGBA. The format is told by the signature;
// PNG is read by libpng's classic reader with explicit transforms and no gamma
// or colour handling, so a 16-bit sample of 0x8000 becomes 128.
#include <cstdint>
#include <span>
#include <string>

#include "korvanta/capture/png_codec.hpp"
#include "korvanta/util/result.hpp"

namespace korvanta::images {

// Decoded pixels may need at most this many bytes (width x height x 4).
inline constexpr std::uint64_t MAX_DECODED_IMAGE_BYTES = std::uint64_t{512} * 1024 * 1024;

// The decoder's own message on failure (the caller adds "Failed to decode image: ").
// The size limit is checked from the header, before any pixel buffer exists.
Result<capture::DecodedImage> decode_image(std::span<const std::uint8_t> bytes);

}  // namespace korvanta::images
