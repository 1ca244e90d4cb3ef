/*
 * Gathers the update endpoint, public key and version fixed at build time and turns them into
 * updater settings, with the running program's own file as the install target.
 */
#include "korvanta/update/built_in.hpp"

#include "korvanta/update/install.hpp"
#include "korvanta_update_build_config.hpp"

namespace korvanta::update {

const BuiltInUpdateConfig& built_in_update_config() {
  static const BuiltInUpdateConfig config = [] {
    BuiltInUpdateConfig c;
    const std::string endpoint = KORVANTA_UPDATE_ENDPOINT;
    // An empty endpoint adds nothing, so the list stays empty and Updater::obtain reports updates
    // as off.
    if (!endpoint.empty()) c.endpoints.push_back(endpoint);
    c.pubkey = KORVANTA_UPDATE_PUBKEY;
    c.version = KORVANTA_VERSION;
    return c;
  }();
  return config;
}

UpdaterSettings built_in_updater_settings() {
  const auto& built_in = built_in_update_config();
  UpdaterSettings s;
  s.endpoints = built_in.endpoints;
  s.pubkey = built_in.pubkey;
  s.current_version = built_in.version;
  // Unknown only without /proc; installing then fails with a clear error.
  if (auto exe = running_executable_path()) s.target = *exe;
  return s;
}

}  // namespace korvanta::update
