/*
 * Drives an update from configuration to installed file. Obtaining an updater validates the
 * settings once, so the later steps can rely on a single https feed, a parsed key and a parsed
 * current version. A check fetches the manifest and yields an update only if it is newer; the
 * download is verified before its bytes are returned, and those bytes go to install.
 */
#include "korvanta/update/updater.hpp"

#include "korvanta/update/install.hpp"

namespace korvanta::update {

FetchLimits manifest_fetch_limits() {
  FetchLimits l;
  l.connect_timeout = std::chrono::seconds(10);
  l.total_timeout = std::chrono::seconds(30);
  l.max_bytes = MAX_MANIFEST_BYTES;
  return l;
}

FetchLimits package_fetch_limits() {
  FetchLimits l;
  l.connect_timeout = std::chrono::seconds(10);
  l.total_timeout = std::chrono::minutes(10);
  l.low_speed_bytes = 1024;
  l.low_speed_time = std::chrono::seconds(30);
  l.max_bytes = MAX_PACKAGE_BYTES;
  return l;
}

Result<Updater> Updater::obtain(UpdaterSettings settings) {
  const std::string off = "updates are off: ";
  // A single empty address counts as no feed, the same as an empty list.
  const bool no_feed = settings.endpoints.empty() || (settings.endpoints.size() == 1 && settings.endpoints[0].empty());
  if (no_feed || settings.pubkey.empty()) {
    return fail(off + "no update feed or public key configured");
  }
  if (settings.endpoints.size() != 1) return fail(off + "exactly one update feed address is allowed");
  if (!settings.endpoints.front().starts_with("https://")) return fail(off + "the update feed address is not https");
  auto key = parse_configured_public_key(settings.pubkey);
  if (!key) return fail(off + key.error());
  auto current = parse_semver(settings.current_version);
  // The parser's text completes the message, as in: the running invalid version "1.x".
  if (!current) return fail(off + "the running " + current.error());
  return Updater(std::move(settings), *key, std::move(current).value());
}

Result<std::optional<AvailableUpdate>> Updater::check() const {
  FetchRequest request{.url = settings_.endpoints.front(),
                       .ca_file = settings_.ca_file,
                       .limits = settings_.manifest_limits,
                       .on_chunk = {}};
  auto body = https_get(request);
  if (!body) return fail("could not fetch the update manifest: " + body.error());
  const std::string_view text(reinterpret_cast<const char*>(body->data()), body->size());
  // The download limit is passed on so that an oversized package already fails at the check.
  auto manifest = parse_manifest(text, settings_.machine, settings_.package_limits.max_bytes);
  if (!manifest) return manifest.failure();
  // An equal or older version is no update, and this is not an error. With 1.3.0 running, a
  // manifest for 1.3.0 or 1.2.9 gives an empty result.
  if (compare_precedence(manifest->version, current_) <= 0) return std::optional<AvailableUpdate>{};
  return std::optional<AvailableUpdate>{AvailableUpdate{manifest->version_text, manifest->package}};
}

Result<std::vector<std::uint8_t>> Updater::download(const AvailableUpdate& update,
                                                    const std::function<void(std::uint64_t)>& on_chunk,
                                                    const std::function<void()>& on_finished) const {
  FetchLimits limits = settings_.package_limits;
  // The manifest's size becomes the exact length, so a shorter or longer body fails the download.
  limits.exact_bytes = update.package.size;
  FetchRequest request{.url = update.package.url, .ca_file = settings_.ca_file, .limits = limits, .on_chunk = on_chunk};
  auto bytes = https_get(request);
  if (!bytes) return fail("could not download the update: " + bytes.error());
  // Called when the transfer is complete but before verification, so it does not mean that the
  // package was accepted.
  if (on_finished) on_finished();
  if (auto ok = verify_package(key_, update.package.minisig, *bytes, update.version); !ok) {
    return fail("the update failed verification: " + ok.error());
  }
  return bytes;
}

// Does no verification of its own: pass only bytes that download returned.
Result<void> Updater::install(const std::vector<std::uint8_t>& package) const {
  // The target is empty when the path of the running program could not be read.
  if (settings_.target.empty()) return fail("could not install the update: the program's own file is unknown");
  auto ok = install_executable(settings_.target, package);
  if (!ok) return fail("could not install the update: " + ok.error());
  return {};
}

}  // namespace korvanta::update
