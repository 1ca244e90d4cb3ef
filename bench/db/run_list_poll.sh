#!/usr/bin/env bash
# Builds and runs the list poll benchmark against a throwaway PostgreSQL.
KORVANTA_BENCH_TARGET=bench_db_list_poll exec "$(dirname "${BASH_SOURCE[0]}")/run.sh" "$@"
