// .env text from the working folder or any folder above it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "korvanta/util/env.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parsed = korvanta::env::parse_dotenv(std::string_view(reinterpret_cast<const char*>(data), size));
  // Parsing stops at the first bad line: what it kept must never be more than the input holds.
  std::size_t total = 0;
  for (const auto& [key, value] : parsed.vars) total += key.size();
  if (total > size) __builtin_trap();
  return 0;
}
