#pragma once
// One silent update attempt, reported on the console only.
#include "korvanta/update/updater.hpp"
#include "korvanta/util/result.hpp"

namespace korvanta::update {

// Obtain the updater, check, download (verified), install. A failed check is
// printed here and counts as success; every other failure is returned.
Result<void> silent_update(const UpdaterSettings& settings);

}  // namespace korvanta::update
