#!/usr/bin/env bash
# Selection popup figures: release -> popup mapped through the accessibility
# bus and through PRIMARY (20 rounds each), and the hook thread's CPU over 60 s
# idle and 60 s of pointer motion. Runs on a desktop of its own.
#   bench/selection/run.sh [build dir] [rounds] [seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/dev}
cmake --build "$build" -j3 --target selection_latency_bench selection_test_app >/dev/null
exec "$root/tests/selection/desktop/session.sh" "$build/bench/selection/selection_latency_bench" \
  "$build/tests/selection/selection_test_app" "${2:-20}" "${3:-60}"
