#pragma once
// Brotli (RFC 7932) decoding of one stored asset.
#include <cstddef>
#include <span>
#include <string>

#include "korvanta/util/result.hpp"

namespace korvanta::assets {

// Decodes a complete Brotli stream; size_hint only pre-sizes the buffer.
// Corrupt or truncated input is an error, never a partial result.
Result<std::string> brotli_decompress(std::span<const unsigned char> compressed, std::size_t size_hint = 0);

}  // namespace korvanta::assets
