#!/usr/bin/env bash
# Installs playwright-core for the end-to-end tests from the lock file, once per
# lock change. It never downloads a browser: the tests drive Debian's Chromium.
set -euo pipefail
dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
exec "$dir/../../../scripts/npm-ci-once.sh" "$dir" ui-e2e
