#!/usr/bin/env bash
# clang-tidy with the checked-in .clang-tidy over our sources, from a build's compile database.
#   scripts/tidy.sh [build-dir]      (default build/test; build it first)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
build=${1:-build/test}
run-clang-tidy-14 -p "$build" -quiet -j "$(nproc)" "$root/(src|tests|bench|fuzz)/"
