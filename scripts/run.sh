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
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANTA_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target korvanta
program="$root/$build/src/app/korvanta"

# --- the local database -------------------------------------------------------
PG_BIN=/usr/lib/postgresql/15/bin
data_home=${XDG_DATA_HOME:-$HOME/.local/share}
if [[ $(id -u) -eq 0 ]]; then
  # PostgreSQL refuses to run as root and the postgres user cannot enter
  # root's home, so root's local database lives in the system data folder.
  pg_home=/var/lib/korvanta/pg
else
  pg_home=$data_home/korvanta/pg
fi
pg_data=$pg_home/data
mkdir -p "$pg_home"
chmod 700 "$pg_home"
[[ $(id -u) -eq 0 ]] && chown postgres:postgres "$pg_home"

if [[ ! -f "$pg_data/PG_VERSION" ]]; then
  echo "Creating the local database in $pg_home"
  # A random password, kept only in the database folder (mode 600).
  as_service_user bash -c "umask 077; head -c 24 /dev/urandom | base64 | tr -d '/+=' > '$pg_home/password'"
  as_service_user "$PG_BIN/initdb" -D "$pg_data" -U korvanta --pwfile="$pg_home/password" \
    --auth-local=scram-sha-256 --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 >/dev/null
  as_service_user bash -c "echo $(free_port) > '$pg_home/port'"
fi
pg_port=$(cat "$pg_home/port")
pg_started=0
if ! as_service_user "$PG_BIN/pg_ctl" -D "$pg_data" status >/dev/null 2>&1; then
  as_service_user "$PG_BIN/pg_ctl" -D "$pg_data" -l "$pg_home/log" -w -t 60 \
    -o "-c listen_addresses=127.0.0.1 -c port=$pg_port -c unix_socket_directories=$pg_home" start >/dev/null
  pg_started=1
fi
echo "PostgreSQL on 127.0.0.1:$pg_port (data in $pg_data)"
pg_password=$(as_service_user cat "$pg_home/password")
PGPASSWORD=$pg_password "/usr/bin/psql" -h 127.0.0.1 -p "$pg_port" -U korvanta -d postgres -tAc \
  "SELECT 1 FROM pg_database WHERE datname = 'korvanta'" | grep -q 1 ||
  PGPASSWORD=$pg_password "/usr/bin/createdb" -h 127.0.0.1 -p "$pg_port" -U korvanta korvanta

xvfb_pid=
stop_all() {
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null
  if ((pg_started)); then as_service_user "$PG_BIN/pg_ctl" -D "$pg_data" -m fast stop >/dev/null 2>&1 || true; fi
}
trap stop_all EXIT

# The URL lives only in this process's environment.
export DATABASE_URL="postgres://korvanta:$pg_password@127.0.0.1:$pg_port/korvanta"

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
shots=$data_home/korvanta/screenshots
mkdir -p "$shots"
shot=$shots/korvanta-$(date +%Y%m%d-%H%M%S).png
import -display "$DISPLAY" -window root "$shot"
echo "Screenshot saved to $shot"
kill "$app_pid" 2>/dev/null || true
wait "$app_pid" 2>/dev/null || true
