#!/usr/bin/env bash
# Edit in the real program on a desktop without a default application for text
# files: fresh XDG folders, no desktop-file-utils cache. With Debian's mousepad
# installed, Edit opens it on the clip's text, and a save there reaches the row;
# with no program for text at all (the system's program entries hidden), the
# alert names the reason. Typed with xdotool on the test display; screenshots
# are kept as artifacts.
#   shell_editor.sh <korvanta> <artifact folder>
set -euo pipefail
app=$(realpath "$1")
artifacts=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
: "${KORVANTA_TEST_PG_URL:?start the test services (scripts/with-services.sh)}"
: "${KORVANTA_TEST_DISPLAY:?start the test services (scripts/with-services.sh)}"
export DISPLAY=$KORVANTA_TEST_DISPLAY
mkdir -p "$artifacts"
command -v mousepad >/dev/null || { echo "FAILED: mousepad is needed (scripts/packages/images-editor.txt)"; exit 1; }

work=$(mktemp -d)
db=korvanta_editor_$$
app_pid=
bus_pid=
cleanup() {
  if [[ -n "$app_pid" ]]; then kill "$app_pid" 2>/dev/null; wait "$app_pid" 2>/dev/null || true; fi
  local w
  for w in $(xdotool search --name 'korvanta_edit_' 2>/dev/null); do
    kill "$(xdotool getwindowpid "$w" 2>/dev/null)" 2>/dev/null || true
  done
  if [[ -n "$bus_pid" ]]; then kill "$bus_pid" 2>/dev/null; wait "$bus_pid" 2>/dev/null || true; fi
  psql "$KORVANTA_TEST_PG_URL" -qc "DROP DATABASE IF EXISTS $db WITH (FORCE)" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*"
  import -window root "$artifacts/editor-failure.png" || true
  echo "--- program log"; tail -40 "$work/log"
  exit 1
}
source "$here/shell_steps.sh"
# The alert's message: its label is selectable, and three presses on it select
# the whole of it as the primary selection.
alert_text() {
  local dialog=$1
  xdotool mousemove --window "$dialog" 40 12 click --repeat 3 --delay 80 1
  sleep 0.5
  xclip -selection primary -t UTF8_STRING -o
}

psql "$KORVANTA_TEST_PG_URL" -qc "CREATE DATABASE $db" >/dev/null
# Fresh user folders: no mimeapps.list, no program entries of the user's own.
mkdir -p "$work/home/.config" "$work/home/.local/share" "$work/tmp"
# The system's data without its program entries: no program for text at all.
mkdir -p "$work/no-programs"
for entry in /usr/share/*; do
  [[ "$(basename "$entry")" == applications ]] || ln -s "$entry" "$work/no-programs/"
done

dbus-daemon --session --nofork --print-address=1 >"$work/bus" 2>/dev/null &
bus_pid=$!
until_ok 10 test -s "$work/bus" || fail "no session bus"
DBUS_SESSION_BUS_ADDRESS=$(head -1 "$work/bus")
export DBUS_SESSION_BUS_ADDRESS
xdotool mousemove 1919 1079

# Starts the program with the system data folders given.
start_app() {
  (cd "$work" && HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
    XDG_DATA_DIRS="$1" TMPDIR="$work/tmp" DATABASE_URL="${KORVANTA_TEST_PG_URL%/*}/$db" \
    exec "$app" >>"$work/log" 2>&1) &
  app_pid=$!
  until_ok 60 xdotool search --onlyvisible --name '^Korvanta$' || fail "the main window did not show"
  win=$(xdotool search --onlyvisible --name '^Korvanta$' | head -1)
  # The page mounts (on a loaded machine the web view paints late) and the sign-in state settles.
  until_ok 60 page_painted "$win" || fail "the page did not paint"
  sleep 3
}
stop_app() {
  kill -TERM "$app_pid"
  wait "$app_pid" 2>/dev/null || true
  app_pid=
}
open_edit() {
  xdotool windowmove "$win" 1000 20
  sleep 0.5
  click 420 191 # the first card's menu
  click 337 248 # "Edit"
}

start_app /usr/share
sign_up "Editor Tester" editor
text="clip for the editor $$-$RANDOM"
insert_text_clip "$text" shell
clip_id=$(sql "SELECT id FROM clipboard_entries WHERE organization_id = '$org'")
sleep 5

# An installed text editor and no default: Edit opens mousepad on the clip's text.
open_edit
until_ok 20 xdotool search --onlyvisible --name 'korvanta_edit_' || fail "Edit opened no editor"
editor=$(xdotool search --onlyvisible --name 'korvanta_edit_' | head -1)
edit_file=$(find "$work/tmp" -path '*korvanta_edit_*' -type f | head -1)
[[ "$(cat "$edit_file")" == "$text" ]] || fail "the editor's file holds '$(cat "$edit_file")', not the clip's text"
xdotool search --pid "$(xdotool getwindowpid "$editor")" >/dev/null || fail "the editor window has no process"
[[ "$(ps -o comm= -p "$(xdotool getwindowpid "$editor")")" == mousepad ]] || fail "the editor is not mousepad"
sleep 0.5
import -window root "$artifacts/editor-mousepad.png"
xdotool windowfocus --sync "$editor" key --window "$editor" ctrl+End
xdotool type --delay 20 ' edited in mousepad'
xdotool key ctrl+s
is_edited() { [[ "$(sql "SELECT content FROM clipboard_entries WHERE id = $clip_id")" == "$text edited in mousepad" ]]; }
until_ok 30 is_edited || fail "the save in mousepad did not reach the row"
kill "$(xdotool getwindowpid "$editor")"
stop_app

# No program for text at all: the alert names the reason.
start_app "$work/no-programs"
open_edit
until_ok 15 dialog_over "$win" || fail "no alert after an Edit with no editor"
dialog=$(dialog_over "$win")
sleep 0.5
import -window root "$artifacts/editor-none-alert.png"
expected='Error editing content: Failed to open Notepad: no application is set to open text files (text/plain); choose one with `xdg-mime default <application>.desktop text/plain`'
shown=$(alert_text "$dialog")
[[ "$shown" == "$expected" ]] || fail "the alert says '$shown'"
xdotool key --window "$dialog" Return
stop_app

echo "shell editor: with no default, Edit opened mousepad on the clip's text and its save reached the row;" \
  "with no program for text the alert said: $shown"
