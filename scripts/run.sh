#!/usr/bin/env bash
# Installs what is missing, builds the program, starts the local services (a
# PostgreSQL, the object store and the identity stand-in, all keeping their data
# in the local data folder) and runs Korvanta against them. Without a display it
# runs the program on a virtual one (Xvfb) and saves a screenshot.
#   scripts/run.sh [--program FILE] [--data DIR] [program arguments...]
#   --program FILE  run that built program: nothing is installed or built
#   --data DIR      the local data folder (default ~/.local/share/korvanta,
#                   as root /var/lib/korvanta)
# The program's launch-at-login entry runs this script again with --program and
# --data, so that at login the same services and data come up with it.
set -euo pipefail
program=
while (($#)); do
  case $1 in
    --program) program=$(realpath -- "${2:?--program needs a file}"); shift 2 ;;
    --data) LOCAL_DATA_DIR=$(realpath -m -- "${2:?--data needs a folder}"); shift 2 ;;
    *) break ;;
  esac
done
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
source scripts/lib.sh

if [[ -z "$program" ]]; then
  scripts/install-deps.sh
  build=${KORVANTA_RUN_BUILD_DIR:-build/run}
  [[ "$build" == /* ]] || build=$root/$build
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANTA_BUILD_BENCH=OFF -DKORVANTA_UI_MODE=standin >/dev/null
  cmake --build "$build" --target korvanta
  program="$build/src/app/korvanta"
fi
[[ -x "$program" ]] || { echo "no program at $program" >&2; exit 1; }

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
# Clip images and the stand-in's accounts are kept between runs beside the database.
S3RVER_DATA_DIR=$LOCAL_DATA_DIR/objects
s3rver_start
IDENTITY_STATE_FILE=$LOCAL_DATA_DIR/identity.json
identity_start
# What the launch-at-login entry runs (the program appends --autostart): this
# script, told which program to run and where the data is, as a JSON list.
KORVANTA_AUTOSTART_COMMAND=$(node -e 'process.stdout.write(JSON.stringify(process.argv.slice(1)))' -- \
  "$root/scripts/run.sh" --program "$program" --data "$LOCAL_DATA_DIR")
export KORVANTA_AUTOSTART_COMMAND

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
