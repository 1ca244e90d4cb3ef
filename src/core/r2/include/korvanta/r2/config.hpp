#pragma once
// Object-store settings, read from the environment for every operation.
#include <optional>
#include <string>

#include "korvanta/util/result.hpp"

namespace korvanta::r2 {

struct R2Config {
  std::string endpoint;  // base URL with scheme, no trailing "/"
  std::string host;      // endpoint without "https://" or "http://"
  std::string bucket;
  std::string access_key_id;
  std::string secret_access_key;  // only ever fed to the key derivation
};

inline constexpr const char* kDefaultBucket = "korvanta";

// The variable's value, untrimmed, when it is set, valid UTF-8 and not blank;
// else the default when one is given and not blank; else none.
std::optional<std::string> env_or_default(const std::string& name,
                                          const std::optional<std::string>& fallback = std::nullopt);

// R2_ACCOUNT_ENDPOINT, R2_BUCKET, R2_ACCESS_KEY_ID, R2_SECRET_ACCESS_KEY (a .env
// file may have supplied them at start-up). Errors name the first missing one.
Result<R2Config> load_r2_config();

}  // namespace korvanta::r2
