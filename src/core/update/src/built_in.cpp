#include "korvanta/update/built_in.hpp"

#include "korvanta_update_build_config.hpp"

namespace korvanta::update {

const BuiltInUpdateConfig& built_in_update_config() {
  static const BuiltInUpdateConfig config = [] {
    BuiltInUpdateConfig c;
    const std::string endpoint = KORVANTA_UPDATE_ENDPOINT;
    if (!endpoint.empty()) c.endpoints.push_back(endpoint);
    c.pubkey = KORVANTA_UPDATE_PUBKEY;
    c.version = KORVANTA_VERSION;
    return c;
  }();
  return config;
}

}  // namespace korvanta::update
