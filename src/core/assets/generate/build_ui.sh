#!/bin/sh
# Builds the front end into the given folder. Installs the locked packages first
# when node_modules is missing or older than the lock file. Several build trees
# share ui/, so the whole step runs under one lock: a lock on the ui folder
# itself, so that nothing but node_modules is ever written into it.
#   build_ui.sh <ui folder> <output folder> [mode: standin (default) or production]
set -eu
ui=$1
out=$2
mode=${3:-standin}
exec 9<"$ui"
flock 9
cd "$ui"
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
npm run build --silent -- --mode "$mode" --outDir "$out" --emptyOutDir --logLevel warn
