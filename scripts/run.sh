#!/usr/bin/env bash
# Installs what is missing, builds the program, starts a local PostgreSQL kept
# under the user's data folder and runs Korvanta against it. Without a display
# it runs the program on a virtual one (Xvfb) and saves a screenshot.
#   scripts/run.sh [program arguments...]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
source scripts/lib.sh

scripts/install-deps.sh
build=${KORVANTA_RUN_BUILD_DIR:-build/run}
[[ "$build" == /* ]] || build=$root/$build
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANTA_BUILD_BENCH=OFF -DKORVANTA_UI_MODE=standin >/dev/null
cmake --build "$build" --target korvanta
program="$build/src/app/korvanta"

# --- the local services: database, object store, identity stand-in ------------
source scripts/local-db.sh
source scripts/services/20-s3rver.sh
source scripts/services/30-identity.sh
xvfb_pid=
stop_all() {
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null
  identity_stop
  s3rver_stop
  local_db_stop
}
trap stop_all EXIT
local_db_start
# Clip images are kept between runs next to the local database.
S3RVER_DATA_DIR=$(dirname "$LOCAL_DB_HOME")/objects
s3rver_start
identity_start

# --- the program ---------------------------------------------------------------
if [[ -n "${DISPLAY:-}" ]]; then
  "$program" "$@"
  exit $?
fi

echo "No display: starting Korvanta on a virtual one"
display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do [[ -s "$display_file" ]] && break; sleep 0.1; done
export DISPLAY=":$(tr -d '[:space:]' <"$display_file")"
rm -f "$display_file"

"$program" "$@" &
app_pid=$!
# Wait for the main window, then give the page a moment to draw.
for _ in $(seq 1 300); do
  kill -0 "$app_pid" 2>/dev/null || break
  xwininfo -root -tree 2>/dev/null | grep -q '"Korvanta"' && break
  sleep 0.1
done
if ! kill -0 "$app_pid" 2>/dev/null; then
  wait "$app_pid" && rc=0 || rc=$?
  echo "Korvanta ended before its window appeared (exit code $rc)" >&2
  exit "$rc"
fi
sleep 3
shots=${XDG_DATA_HOME:-$HOME/.local/share}/korvanta/screenshots
mkdir -p "$shots"
shot=$shots/korvanta-$(date +%Y%m%d-%H%M%S).png
import -display "$DISPLAY" -window root "$shot"
echo "Screenshot saved to $shot"
kill "$app_pid" 2>/dev/null || true
wait "$app_pid" 2>/dev/null || true
