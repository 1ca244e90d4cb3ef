#!/usr/bin/env bash
# Builds and runs the image purge benchmark against the test services.
#   bench/db/run_purge_images.sh [images] [other clips]
KORVANTA_BENCH_TARGET=bench_purge_images exec "$(dirname "${BASH_SOURCE[0]}")/run.sh" "$@"
