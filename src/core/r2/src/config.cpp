/*
 * Builds the connection settings for the object store from environment variables, stopping at the
 * first required one that is unset or blank. The host is cut out of the cleaned endpoint, so
 * trimming and removing trailing slashes must come first.
 */
#include "korvanta/r2/config.hpp"

#include "korvanta/util/env.hpp"
#include "korvanta/util/text.hpp"

namespace korvanta::r2 {
namespace {

std::string trimmed(const std::string& s) { return std::string(text::trim(s)); }

std::string without_prefix(const std::string& s, std::string_view prefix) {
  return s.starts_with(prefix) ? s.substr(prefix.size()) : s;
}

}  // namespace

// A blank fallback counts as missing, just like a blank variable, so a returned fallback holds
// some text. It comes back as given, including any spaces around it.
std::optional<std::string> env_or_default(const std::string& name, const std::optional<std::string>& fallback) {
  if (auto value = env::get_non_blank(name)) return value;
  if (fallback && !text::trim(*fallback).empty()) return fallback;
  return std::nullopt;
}

Result<R2Config> load_r2_config() {
  // Applies .env once at process start; a no-op afterwards (the environment is
  // never written once threads run).
  env::load_dotenv_at_startup();

  R2Config config;
  auto endpoint = env_or_default("R2_ACCOUNT_ENDPOINT");
  if (!endpoint) return fail("R2_ACCOUNT_ENDPOINT not configured");
  config.endpoint = trimmed(*endpoint);
  while (config.endpoint.ends_with('/')) config.endpoint.pop_back();

  // The dereference relies on kDefaultBucket not being blank.
  config.bucket = *env_or_default("R2_BUCKET", std::string(kDefaultBucket));

  auto access_key_id = env_or_default("R2_ACCESS_KEY_ID");
  if (!access_key_id) return fail("R2_ACCESS_KEY_ID not configured");
  auto secret = env_or_default("R2_SECRET_ACCESS_KEY");
  if (!secret) return fail("R2_SECRET_ACCESS_KEY not configured");

  // An endpoint with neither scheme is taken whole as the host.
  config.host = config.endpoint.starts_with("https://") ? without_prefix(config.endpoint, "https://")
                                                        : without_prefix(config.endpoint, "http://");
  config.access_key_id = trimmed(*access_key_id);
  config.secret_access_key = trimmed(*secret);
  return config;
}

}  // namespace korvanta::r2
