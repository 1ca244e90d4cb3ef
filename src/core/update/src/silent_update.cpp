/*
 * Runs one whole update without asking the user: check, download, install, with progress on the
 * console. Each step starts only if the one before it succeeded.
 */
#include "korvanta/update/silent_update.hpp"

#include "korvanta/util/console.hpp"

namespace korvanta::update {

Result<void> silent_update(const UpdaterSettings& settings) {
  auto updater = Updater::obtain(settings);
  if (!updater) return updater.failure();

  auto found = updater->check();
  // A failed check is printed here and returned as success, so the caller does not report it
  // again; setup, download and install failures are returned.
  if (!found) {
    console::err("❌ Silent update check failed: " + found.error());
    return {};
  }
  if (!found->has_value()) {
    console::out("✅ Application is up to date (silent check)");
    return {};
  }
  const AvailableUpdate& update = **found;
  console::out("🔄 Silent update available: " + settings.current_version + " → " + update.version);

  auto package = updater->download(
      update, [](std::uint64_t) {}, [] { console::out("✅ Update downloaded silently"); });
  if (!package) return package.failure();

  if (auto installed = updater->install(*package); !installed) return installed;
  console::out("✅ Update installed silently. App will restart on next launch.");
  return {};
}

}  // namespace korvanta::update
