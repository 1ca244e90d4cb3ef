#pragma once
// The program's reverse-domain identifier: it names its configuration and
// data folders, so it must never change between releases.
#include <string_view>

namespace korvanta {

inline constexpr std::string_view APP_IDENTIFIER = "com.velun.korvanta";

}  // namespace korvanta
