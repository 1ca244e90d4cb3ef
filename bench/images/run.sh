#!/usr/bin/env bash
# Builds the copy_image benchmark, starts the test services (S3 store, Xvfb) and runs it.
#   bench/images/run.sh [rounds]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
build=${KORVANTA_BENCH_BUILD_DIR:-build/bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j3 --target copy_image_bench
scripts/with-services.sh "$build/bench/images/copy_image_bench" "$@"
