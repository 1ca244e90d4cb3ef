#!/usr/bin/env bash
# Builds and runs the update benchmark (a local https feed; no other service).
#   bench/update/run.sh [benchmark flags]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
build=${KORVANTA_BENCH_BUILD_DIR:-build/bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target update_bench
"$build/bench/update/update_bench" "$@"
