#pragma once
// The updater facility: obtained from the configured feed and key, it checks
// the feed, downloads and verifies a package and installs it over the program.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "korvanta/update/https_fetch.hpp"
#include "korvanta/update/manifest.hpp"
#include "korvanta/update/minisign.hpp"
#include "korvanta/util/result.hpp"

namespace korvanta::update {

inline constexpr std::uint64_t MAX_MANIFEST_BYTES = 64 * 1024;
inline constexpr std::uint64_t MAX_PACKAGE_BYTES = 256ULL * 1024 * 1024;

FetchLimits manifest_fetch_limits();  // connect 10 s, whole 30 s, 64 KiB
FetchLimits package_fetch_limits();   // connect 10 s, under 1 KiB/s for 30 s, whole 10 min, 256 MiB

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // exactly one https address
  std::string pubkey;                  // Base64 of a minisign public-key file
  std::string current_version;         // the running release
  std::filesystem::path target;        // the executable that an update replaces
  std::string ca_file;                 // empty: the system's trusted certificates
  std::string machine = this_machine_key();
  FetchLimits manifest_limits = manifest_fetch_limits();
  FetchLimits package_limits = package_fetch_limits();
};

struct AvailableUpdate {
  std::string version;
  PackageEntry package;
};

class Updater {
 public:
  // Fails closed: without exactly one https feed address and a well-formed key
  // there is no updater, and nothing is ever fetched.
  static Result<Updater> obtain(UpdaterSettings settings);

  // None when the feed's release is not newer than the running one.
  Result<std::optional<AvailableUpdate>> check() const;

  // The package bytes, complete and verified against the key. on_finished runs
  // once every declared byte has arrived, before the signature is checked.
  Result<std::vector<std::uint8_t>> download(const AvailableUpdate& update,
                                             const std::function<void(std::uint64_t)>& on_chunk,
                                             const std::function<void()>& on_finished) const;

  Result<void> install(const std::vector<std::uint8_t>& package) const;

  const UpdaterSettings& settings() const { return settings_; }

 private:
  Updater(UpdaterSettings settings, PublicKey key, SemVer current)
      : settings_(std::move(settings)), key_(key), current_(std::move(current)) {}

  UpdaterSettings settings_;
  PublicKey key_;
  SemVer current_;
};

}  // namespace korvanta::update
