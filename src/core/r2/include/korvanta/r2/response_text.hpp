#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace korvanta::r2 {

// The bytes as UTF-8 text; each byte that does not start a valid sequence
// becomes U+FFFD.
std::string lossy_utf8(std::span<const std::uint8_t> bytes);

}  // namespace korvanta::r2
