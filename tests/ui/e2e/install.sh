#!/usr/bin/env bash
# Installs playwright-core for the end-to-end tests from the lock file, once per
# lock change. Several checkouts' test runs may start at once: one installs, the
# others wait. It never downloads a browser: the tests drive Debian's Chromium.
set -euo pipefail
dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
stamp="$dir/node_modules/.korvanta-lock.sha256"
want=$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)
[[ -f "$stamp" && "$(cat "$stamp")" == "$want" ]] && exit 0
(
  flock -w 300 9 || { echo "timed out waiting for another npm ci" >&2; exit 1; }
  [[ -f "$stamp" && "$(cat "$stamp")" == "$want" ]] && exit 0
  cd "$dir"
  timeout 280 npm ci --no-audit --no-fund --loglevel=error >/dev/null
  echo "$want" > "$stamp"
) 9>"/tmp/korvanta-ui-e2e-npm-$(id -u).lock"
