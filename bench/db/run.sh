#!/usr/bin/env bash
# Builds and runs the clip query benchmark against a throwaway PostgreSQL.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
build=${KORVANTA_BENCH_BUILD_DIR:-build/bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
target=${KORVANTA_BENCH_TARGET:-bench_db_clips}
cmake --build "$build" --target "$target"
scripts/with-services.sh "$build/bench/db/$target" "$@"
