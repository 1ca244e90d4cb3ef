#!/usr/bin/env bash
# Builds the object-store benchmark, starts the test services and runs it.
#   bench/r2/run.sh [rounds]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
build=${KORVANTA_BENCH_BUILD_DIR:-build/bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target r2_bench
scripts/with-services.sh "$build/bench/r2/r2_bench" "$@"
