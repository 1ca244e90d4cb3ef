// local_settings.json as another program or a crash may have left it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "korvanta/settings/local_settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto settings =
      korvanta::settings::parse_local_settings(std::string_view(reinterpret_cast<const char*>(data), size));
  // Whatever the bytes, the reader answers an object (empty when unreadable).
  if (!settings.is_object()) __builtin_trap();
  return 0;
}
