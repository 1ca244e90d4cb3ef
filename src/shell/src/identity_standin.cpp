/*
 * Returns the identity emulator's URL from the environment in KORVANTA_IDENTITY_STANDIN builds,
 * otherwise an empty string.
 */
#include "bridge_script.hpp"
#include "korvanta/util/env.hpp"

namespace korvanta::shell {

std::string identity_emulator_url() {
#ifdef KORVANTA_IDENTITY_STANDIN
  if (auto url = env::get_non_blank("KORVANTA_IDENTITY_EMULATOR_URL")) return *url;
#endif
  return {};
}

}  // namespace korvanta::shell
