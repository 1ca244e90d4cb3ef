#!/usr/bin/env bash
# The end-to-end tests of the page: installs playwright-core from the lock, then
# runs the node:test files one after another (they share the test display).
#   run.sh <korvanta-testhost> <screenshot folder>
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$here/install.sh"
export KORVANTA_TESTHOST=$1
export KORVANTA_E2E_ARTIFACTS=$2
cd "$here"
exec node --test --test-concurrency=1 --test-timeout=180000 ./*.test.mjs
