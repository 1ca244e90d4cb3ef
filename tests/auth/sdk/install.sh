#!/usr/bin/env bash
# Installs the web SDK for the sign-in test from the lock file, once per lock change.
set -euo pipefail
dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
exec "$dir/../../../scripts/npm-ci-once.sh" "$dir" auth-sdk
