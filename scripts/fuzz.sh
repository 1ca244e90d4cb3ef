#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each from its seed corpus for a
# bounded time (FUZZ_SECONDS, default 60), all at once. Prints each target's
# executions per second; exits non-zero when a target finds a crash (the input is
# kept under build/fuzz/artifacts/).
#   scripts/fuzz.sh                 every target
#   FUZZ_SECONDS=600 scripts/fuzz.sh png
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
build=${KORVANTA_FUZZ_BUILD_DIR:-build/fuzz}
seconds=${FUZZ_SECONDS:-60}
all=(args dotenv settings http_request png)
targets=("$@")
((${#targets[@]})) || targets=("${all[@]}")

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 \
  -DCMAKE_CXX_COMPILER=clang++-14 -DKORVANTA_FUZZ=ON -DKORVANTA_BUILD_DESKTOP=OFF -DKORVANTA_BUILD_UI=OFF -DKORVANTA_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target "${targets[@]/#/fuzz_}"

work=$(mktemp -d /tmp/korvanta-fuzz.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$build/artifacts"
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$work/$t"
  # New inputs go to the scratch folder; the committed seeds are only read.
  ASAN_OPTIONS=detect_leaks=1 "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$root/$build/artifacts/${t}-" "$work/$t" "fuzz/corpus/$t" \
    >"$work/$t.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  t=${targets[i]}
  if wait "${pids[i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$t.log")
    secs=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/$t.log")
    echo "fuzz $t: ${runs:-?} runs in ${seconds} s, ${secs:-?} exec/s, no crash"
  else
    failed=1
    echo "fuzz $t: FAILED" >&2
    tail -n 60 "$work/$t.log" >&2
  fi
done
exit $failed
