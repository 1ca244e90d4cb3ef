#!/usr/bin/env bash
# Installs a folder's npm packages from its lock file, once per lock change.
# Several checkouts' test runs may start at once: one installs, the others wait.
#   npm-ci-once.sh <folder with package-lock.json> <name for the machine-wide lock>
set -euo pipefail
dir=$(cd "$1" && pwd)
name=$2
stamp="$dir/node_modules/.korvanta-lock.sha256"
want=$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)
[[ -f "$stamp" && "$(cat "$stamp")" == "$want" ]] && exit 0
(
  flock -w 300 9 || { echo "timed out waiting for another npm ci" >&2; exit 1; }
  [[ -f "$stamp" && "$(cat "$stamp")" == "$want" ]] && exit 0
  cd "$dir"
  timeout 280 npm ci --no-audit --no-fund --loglevel=error >/dev/null
  echo "$want" > "$stamp"
) 9>"/tmp/korvanta-$name-npm-$(id -u).lock"
