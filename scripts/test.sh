#!/usr/bin/env bash
# The one test command: installs what is missing, builds everything, starts the
# throwaway services, runs every test and exits non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

scripts/install-deps.sh
build=${KORVANTA_TEST_BUILD_DIR:-build/test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANTA_WERROR=ON -DKORVANTA_UI_MODE=standin >/dev/null
cmake --build "$build"

jobs=$(nproc)
scripts/with-services.sh ctest --test-dir "$build" --output-on-failure --timeout 300 -j "$jobs"
