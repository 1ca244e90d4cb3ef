#pragma once
// The build's own update configuration: the feed address and public key come
// from the CMake cache variables KORVANTA_UPDATE_ENDPOINT and
// KORVANTA_UPDATE_PUBKEY (empty unless a release build sets them), never from
// the environment or a .env file.
#include <string>
#include <vector>

#include "korvanta/update/updater.hpp"

namespace korvanta::update {

struct BuiltInUpdateConfig {
  std::vector<std::string> endpoints;  // empty when no feed was configured
  std::string pubkey;
  std::string version;  // the running release
};

const BuiltInUpdateConfig& built_in_update_config();

// The built-in feed, key and version, targeting the running program's own file
// (read now: call it before any update can replace that file).
UpdaterSettings built_in_updater_settings();

}  // namespace korvanta::update
