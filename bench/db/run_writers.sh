#!/usr/bin/env bash
# Builds and runs the benchmark of 8 and 32 writers storing clips of one organization.
KORVANTA_BENCH_TARGET=bench_db_writers exec "$(dirname "${BASH_SOURCE[0]}")/run.sh" "$@"
