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
  # Line tables (-g1) are all a stack trace or a debugger's line needs, and compile in a
  # third less time than full debug information; unity batches parse the heavy headers
  # (GoogleTest, the JSON library, the standard library) once per batch instead of once
  # per file. Together they halve a cold build, which is most of a fresh machine's run.
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
    -DCMAKE_UNITY_BUILD=ON -DKORVANTA_WERROR=ON -DKORVANTA_UI_MODE=standin >/dev/null
  cmake --build "$build"
  # A test that fails is run up to twice more, as a guard for the desktop tests
  # that time their windows on a loaded machine. A fault fails all three runs;
  # a test that passed only on a rerun is named at the end, so it is not lost.
  local log="$build/ctest-output.log"
  scripts/with-services.sh ctest --test-dir "$build" --output-on-failure --timeout 300 -j "$(nproc)" \
    --repeat until-pass:3 2>&1 | tee "$log"
  name_reruns "$log"
}

# Names every test whose run ended other than "Passed" at least once.
name_reruns() {
  local failed
  failed=$(grep -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: ' "$1" | grep -vE '( Passed|\*\*\*Skipped) +[0-9.]+ sec' |
    sed -E 's/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: ([^ ]+).*/\1/' | sort -u || true)
  if [[ -n $failed ]]; then
    echo "⚠️  passed only on a rerun (look into these):"
    echo "$failed" | sed 's/^/    /'
  fi
}

step install scripts/install-deps.sh
step tests tests
if [[ ${KORVANTA_TEST_QUICK:-0} != 1 ]]; then
  step sanitizers scripts/test-sanitizers.sh
  step fuzz scripts/fuzz.sh
fi
