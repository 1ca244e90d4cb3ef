#!/usr/bin/env bash
# Starts every test service (scripts/services/*.sh, in name order), runs the
# given command with their settings in the environment, then stops them all.
#   scripts/with-services.sh ctest --test-dir build/test
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"

started=()
stop_all() {
  local i
  for ((i=${#started[@]}-1; i>=0; i--)); do "${started[i]}_stop" || true; done
}
trap stop_all EXIT INT TERM

for f in "$here"/services/*.sh; do
  name=$(basename "$f" .sh); name=${name#[0-9]*-}
  source "$f"
  "${name}_start"
  started+=("$name")
done

set +e
"$@"
rc=$?
set -e
exit $rc
