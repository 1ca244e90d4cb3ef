#!/usr/bin/env bash
# Builds and runs the clip search benchmark (1,000,000 clips) against a throwaway PostgreSQL.
KORVANTA_BENCH_TARGET=bench_db_search exec "$(dirname "${BASH_SOURCE[0]}")/run.sh" "$@"
