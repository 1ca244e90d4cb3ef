#pragma once
// MD5 digests as 32 lower-case hex digits (content identity, not security).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace korvanta::capture {

std::string md5_hex(std::span<const std::uint8_t> bytes);
std::string md5_hex(std::string_view bytes);

}  // namespace korvanta::capture
