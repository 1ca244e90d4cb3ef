# Sourced by the local-run tests: a home, a data folder and desktops of their own,
# and the run script started on them as a session would start it.
#   LOCAL_RUN_PROGRAM  the built program      LOCAL_RUN_TRAY  korvanta-tray-click
#   LOCAL_RUN_ARTIFACTS  screenshots and logs are kept there
# desktop_start: Xvfb (-displayfd), openbox and a session bus with the tray host
# on it; desktop_stop ends them (and with the display, the clipboard's owners).
# in_session CMD...: runs CMD with only a session's environment (home, XDG
# folders, display, bus), never the test services' variables.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_root=$(cd "$here/../.." && pwd)
source "$source_root/tests/ui/type_sign_up.sh"
: "${LOCAL_RUN_PROGRAM:?}" "${LOCAL_RUN_TRAY:?}" "${LOCAL_RUN_ARTIFACTS:?}"
LOCAL_RUN_PROGRAM=$(realpath -- "$LOCAL_RUN_PROGRAM")
LOCAL_RUN_TRAY=$(realpath -- "$LOCAL_RUN_TRAY")
rm -rf "$LOCAL_RUN_ARTIFACTS"
mkdir -p "$LOCAL_RUN_ARTIFACTS"

work=$(mktemp -d /tmp/korvanta-local-run.XXXXXX)
# As root the database is served by the postgres user, who must reach its folder.
chmod 711 "$work"
home=$work/home
data=$work/data
mkdir -p "$home/.config" "$home/.local/share"
log=$work/log
: >"$log"

desktop_pids=()
desktop_start() {
  local display_file=$work/display bus_file=$work/bus
  rm -f "$display_file" "$bus_file"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
  desktop_pids+=($!)
  until_ok 10 test -s "$display_file" || fail "Xvfb did not start"
  DISPLAY=":$(tr -d '[:space:]' <"$display_file")"
  export DISPLAY
  dbus-daemon --session --nofork --print-address=1 >"$bus_file" 2>/dev/null &
  desktop_pids+=($!)
  until_ok 10 test -s "$bus_file" || fail "no session bus"
  DBUS_SESSION_BUS_ADDRESS=$(head -1 "$bus_file")
  export DBUS_SESSION_BUS_ADDRESS
  HOME=$home openbox --sm-disable >/dev/null 2>&1 &
  desktop_pids+=($!)
  rm -f "$work/tray-in" "$work/tray-out"
  mkfifo "$work/tray-in"
  "$LOCAL_RUN_TRAY" <"$work/tray-in" >"$work/tray-out" 2>&1 &
  desktop_pids+=($!)
  exec 3>"$work/tray-in"
  until_ok 10 grep -q watching "$work/tray-out" || fail "the tray host did not start: $(cat "$work/tray-out")"
  xdotool mousemove 1919 1079
}

desktop_stop() {
  exec 3>&- 2>/dev/null || true
  local pid
  for pid in "${desktop_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${desktop_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  desktop_pids=()
  win=
}

in_session() {
  env -i PATH="$PATH" LANG=C.UTF-8 HOME="$home" USER="$(id -un)" \
    XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" \
    DISPLAY="$DISPLAY" DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" "$@"
}

# The run script with the built program and the test's data folder; its output
# goes to the log. Sets run_pid.
run_pid=
run_start() {
  (cd "$work" && in_session "$source_root/scripts/run.sh" --program "$LOCAL_RUN_PROGRAM" --data "$data" "$@" >>"$log" 2>&1) &
  run_pid=$!
}

# The program's pid (the main window's owner), once its window exists.
program_pid() { xdotool search --name '^Korvanta$' getwindowpid 2>/dev/null | head -1; }

# Ends a run through the tray's "Quit" and waits for the run script to stop its services.
quit_run() {
  local before
  before=$(grep -c "clicked Quit" "$work/tray-out" || true)
  echo Quit >&3
  quit_clicked() { (($(grep -c "clicked Quit" "$work/tray-out" || true) > before)); }
  until_ok 30 quit_clicked || fail "the tray's Quit failed: $(cat "$work/tray-out")"
  wait_run_end "$@"
}

# Waits up to 60 s for the run script started by run_start (or found by pid) to end.
wait_run_end() {
  local pid=${1:-$run_pid}
  until_ok 60 bash -c "! kill -0 $pid" || fail "the run did not end"
  [[ "$pid" != "$run_pid" ]] || wait "$run_pid" 2>/dev/null || true
  if as_postgres "/usr/lib/postgresql/15/bin/pg_ctl" -D "$data/pg/data" status >/dev/null 2>&1; then
    fail "the local database still runs after the run ended"
  fi
}

as_postgres() { if [[ $(id -u) -eq 0 ]]; then runuser -u postgres -- "$@"; else "$@"; fi; }

# SQL on the run's local database (while a run holds it up).
sql() {
  PGPASSWORD=$(as_postgres cat "$data/pg/password") psql -h 127.0.0.1 -p "$(as_postgres cat "$data/pg/port")" \
    -U korvanta -d korvanta -XAtq -v ON_ERROR_STOP=1 -c "$1"
}

# Retries a command for up to $1 seconds.
until_ok() {
  local limit=$1; shift
  for _ in $(seq 1 $((limit * 5))); do "$@" >/dev/null 2>&1 && return 0; sleep 0.2; done
  return 1
}

win=
# The screen under a window (main unless named; "" for the whole screen).
shot() {
  local g w=${2-$win}
  [[ -n "$w" ]] || { import -window root "$LOCAL_RUN_ARTIFACTS/$1.png"; return; }
  g=$(xdotool getwindowgeometry "$w" | sed -n 's/.*Position: \([0-9]*\),\([0-9]*\).*/+\1+\2/p;s/.*Geometry: \([0-9x]*\).*/\1/p' | tac | tr -d '\n')
  import -window root -crop "$g" "$LOCAL_RUN_ARTIFACTS/$1.png"
}

fail() {
  echo "FAILED: $*"
  [[ -n "${DISPLAY:-}" ]] && shot "failure-$(date +%s)" "" 2>/dev/null || true
  echo "--- run log"; tail -60 "$log"
  exit 1
}

cleanup() {
  trap - ERR
  local pid
  pid=$(program_pid 2>/dev/null || true)
  [[ -n "$pid" ]] && kill "$pid" 2>/dev/null
  if [[ -n "$run_pid" ]]; then wait "$run_pid" 2>/dev/null || true; fi
  desktop_stop
  cp "$log" "$LOCAL_RUN_ARTIFACTS/run.log" 2>/dev/null || true
  # Whatever a run left up (an interrupted test): the database of this folder.
  as_postgres /usr/lib/postgresql/15/bin/pg_ctl -D "$data/pg/data" -m immediate stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'echo "FAILED: line $LINENO: $BASH_COMMAND"' ERR

click() { xdotool mousemove --window "$win" "$1" "$2" click 1; sleep 0.3; }

# The visible main window.
wait_main_shown() {
  until_ok "${1:-90}" xdotool search --onlyvisible --name '^Korvanta$' || fail "the main window did not show"
  win=$(xdotool search --onlyvisible --name '^Korvanta$' | head -1)
}

# Whether main's pixel at ($1, $2) is blue (more blue than red by far).
blue_at() {
  local x y rgb
  read -r x y < <(xdotool getwindowgeometry "$win" | sed -n 's/.*Position: \([0-9]*\),\([0-9]*\).*/\1 \2/p')
  rgb=$(import -window root -crop "1x1+$((x + $1))+$((y + $2))" -depth 8 txt:- | tail -1 | sed -n 's/.*(\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1 \3/p')
  read -r x y <<<"$rgb"
  ((y > x + 60))
}

# Main shows the sign-in page, drawn: its "Sign in with Email" button is blue.
wait_sign_in_page() {
  wait_main_shown
  until_ok 60 blue_at 100 343 || fail "the sign-in page was not drawn"
  sleep 1
}

# Puts a text on the clipboard the way another program does (xclip keeps it).
copy_text() { printf "%s" "$1" | xclip -selection clipboard 2>/dev/null; }

has_clip() { [[ -n "$(sql "SELECT id FROM clipboard_entries WHERE content = '$1'")" ]]; }
has_user() { [[ -n "$(sql "SELECT id FROM users WHERE email = '$1'")" ]]; }

# In a run's fresh main window: signs up through the page (tests/ui/type_sign_up.sh)
# and copies two texts, which the program stores. Sets uid and newer (the text
# copied last).
sign_up_and_copy_two() {
  local name=$1 email=$2 password=$3 text
  wait_sign_in_page
  click 315 400 # "Sign up"
  sleep 1
  type_sign_up "$win" "$name" "$email" "$password"
  until_ok 30 has_user "$email" || fail "the sign-up made no users row"
  uid=$(sql "SELECT firebase_uid FROM users WHERE email = '$email'")
  newer="newer clip of $email"
  for text in "older clip of $email" "$newer"; do
    copy_text "$text"
    until_ok 20 has_clip "$text" || fail "the copied text '$text' was not stored"
  done
}
