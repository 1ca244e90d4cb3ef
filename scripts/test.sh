#!/usr/bin/env bash
# The one test command: installs what is missing, builds everything, starts the
# throwaway services, runs every test and exits non-zero on any failure. Then the
# suites once more under the sanitizers, and each fuzz target for a bounded time.
#   KORVANTA_TEST_QUICK=1 scripts/test.sh     only the first, plain run
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

# Runs one step and prints its wall time.
step() {
  local name=$1 start=$SECONDS
  shift
  "$@"
  echo "step $name: $((SECONDS - start)) s"
}

tests() {
  local build=${KORVANTA_TEST_BUILD_DIR:-build/test}
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANTA_WERROR=ON -DKORVANTA_UI_MODE=standin >/dev/null
  cmake --build "$build"
  # A test that fails is run up to twice more: a few desktop tests share one X
  # display and time their windows, and a loaded machine can miss those times.
  # A fault fails all three runs; each rerun is in the log.
  scripts/with-services.sh ctest --test-dir "$build" --output-on-failure --timeout 300 -j "$(nproc)" \
    --repeat until-pass:3
}

step install scripts/install-deps.sh
step tests tests
if [[ ${KORVANTA_TEST_QUICK:-0} != 1 ]]; then
  step sanitizers scripts/test-sanitizers.sh
  step fuzz scripts/fuzz.sh
fi
