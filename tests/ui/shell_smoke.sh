#!/usr/bin/env bash
# Smoke run of the real program: the GTK/WebKit shell on the test display with
# the real dispatcher, PostgreSQL and the identity stand-in. Typed with xdotool
# as a person would: a refused sign-in (its alert, the program's own dialog
# titled "Korvanta" over main, must not hide the window),
# then a sign-up; a row inserted with psql shows as a card, and a click on it
# puts its text on the X11 clipboard. An edit in a scripted editor comes back
# late: its clipboard write lands and its alert leaves the window shown. The
# tray's "Settings" opens the settings window with its values loaded; a press
# on its header leaves it in place; its "Delete all" asks first: Escape keeps
# the clips, Enter deletes them. The files it made are listed with their modes
# (the user's alone), and a restart removes what the run left behind.
# Screenshots and the listing are kept as artifacts.
#   shell_smoke.sh <korvanta> <artifact folder> <korvanta-tray-click>
set -euo pipefail
app=$1
artifacts=$2
tray_click=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
: "${KORVANTA_TEST_PG_URL:?start the test services (scripts/with-services.sh)}"
: "${KORVANTA_TEST_DISPLAY:?start the test services (scripts/with-services.sh)}"
export DISPLAY=$KORVANTA_TEST_DISPLAY
mkdir -p "$artifacts"

work=$(mktemp -d)
db=korvanta_smoke_$$
app_pid=
bus_pid=
tray_pid=
cleanup() {
  if [[ -n "$app_pid" ]]; then kill "$app_pid" 2>/dev/null; wait "$app_pid" 2>/dev/null || true; fi
  exec 3>&- 2>/dev/null || true
  if [[ -n "$tray_pid" ]]; then kill "$tray_pid" 2>/dev/null; wait "$tray_pid" 2>/dev/null || true; fi
  if [[ -n "$bus_pid" ]]; then kill "$bus_pid" 2>/dev/null; wait "$bus_pid" 2>/dev/null || true; fi
  psql "$KORVANTA_TEST_PG_URL" -qc "DROP DATABASE IF EXISTS $db WITH (FORCE)" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*"
  shot failure || true
  echo "--- program log"; tail -40 "$work/log"
  exit 1
}
# The screen under a window (main unless named), wherever the program placed it.
shot() {
  local g w=${2:-${win:-}}
  [[ -n "$w" ]] || { import -window root "$artifacts/shell-$1.png"; return; }
  g=$(xdotool getwindowgeometry "$w" | sed -n 's/.*Position: \([0-9]*\),\([0-9]*\).*/+\1+\2/p;s/.*Geometry: \([0-9x]*\).*/\1/p' | tac | tr -d '\n')
  import -window root -crop "$g" "$artifacts/shell-$1.png"
}
source "$here/shell_steps.sh"
# Waits for that dialog, checks its title as the X server has it, and keeps a screenshot of it.
expect_dialog() {
  local owner=$1 name=$2 title
  until_ok 15 dialog_over "$owner" || fail "no dialog of the program's own over the window ($name)"
  dialog=$(dialog_over "$owner")
  title=$(xprop -id "$dialog" _NET_WM_NAME | sed -n 's/^_NET_WM_NAME(UTF8_STRING) = "\(.*\)"$/\1/p')
  [[ "$title" == "Korvanta" ]] || fail "the $name dialog is titled '$title', not 'Korvanta'"
  shot "$name-dialog" "$dialog"
}
no_dialog_over() { ! dialog_over "$1"; }
type_text() { xdotool type --delay 20 "$1"; }

psql "$KORVANTA_TEST_PG_URL" -qc "CREATE DATABASE $db" >/dev/null
mkdir -p "$work/home/.config" "$work/home/.local/share/applications"
# The scripted editor is this home's default application for text/plain.
edited="edited in the shell $$-$RANDOM"
printf '[Desktop Entry]\nType=Application\nName=Scripted editor\nExec=%s %%f\nMimeType=text/plain;\nNoDisplay=true\n' \
  "$here/e2e/scripted_editor.sh" >"$work/home/.local/share/applications/korvanta-smoke-editor.desktop"
printf '[Default Applications]\ntext/plain=korvanta-smoke-editor.desktop\n' >"$work/home/.config/mimeapps.list"

# A session bus of our own with a tray host on it, there before the program.
dbus-daemon --session --nofork --print-address=1 >"$work/bus" 2>/dev/null &
bus_pid=$!
until_ok 10 test -s "$work/bus" || fail "no session bus"
DBUS_SESSION_BUS_ADDRESS=$(head -1 "$work/bus")
export DBUS_SESSION_BUS_ADDRESS
mkfifo "$work/tray-in"
"$tray_click" <"$work/tray-in" >"$work/tray-out" 2>&1 &
tray_pid=$!
exec 3>"$work/tray-in"
until_ok 10 grep -q watching "$work/tray-out" || fail "the tray host did not start: $(cat "$work/tray-out")"

# The shared display has no window manager: the window under the pointer takes
# the focus and loses it as others map, and main hides when it loses the focus.
# The pointer rests in the far corner, wherever an earlier run left it.
xdotool mousemove 1919 1079

# What is there before the program starts; everything else below home and the
# temporary folder is the program's (or made by the libraries in its processes).
mkdir -p "$work/tmp"
existing=$(cd "$work" && find home tmp | sort)
start_app() {
  (cd "$work" && KORVANTA_E2E_EDIT_TEXT="$edited" KORVANTA_E2E_EDIT_LOG="$work/edits" \
    KORVANTA_E2E_EDIT_DELAY_FILE="$work/edit-delay" HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
    XDG_DATA_HOME="$work/home/.local/share" TMPDIR="$work/tmp" DATABASE_URL="${KORVANTA_TEST_PG_URL%/*}/$db" \
    exec "$app" >>"$work/log" 2>&1) &
  app_pid=$!
}
start_app

until_ok 60 xdotool search --onlyvisible --name '^Korvanta$' || fail "the main window did not show"
win=$(xdotool search --onlyvisible --name '^Korvanta$' | head -1)
# The page mounts (on a loaded machine the web view paints late) and the sign-in state settles.
until_ok 60 page_painted "$win" || fail "the page did not paint"
sleep 3

# A refused sign-in: the alert shows inside the window, which stays shown.
click 230 190; type_text "nobody-$$@example.org"
click 230 280; type_text "wrong-password"
xdotool key Return
expect_dialog "$win" alert
sleep 1
shot alert
xdotool search --onlyvisible --name '^Korvanta$' | grep -qx "$win" || fail "the alert hid the main window"
xdotool key Return # closes the alert
until_ok 10 no_dialog_over "$win" || fail "Enter did not close the alert"
sleep 1

# Sign up.
sign_up "Smoke Tester" smoke
uid=$(sql "SELECT firebase_uid FROM users WHERE email = '$email'")
[[ "$org" == "org_$uid" ]] || fail "organization $org is not org_$uid"

# A row from psql shows as a card by the next poll; a click on it copies its text.
text="smoke clip $$-$RANDOM"
insert_text_clip "$text" smoke
sleep 5
shot list
click 200 130
until_ok 10 bash -c "[[ \"\$(xclip -selection clipboard -o)\" == '$text' ]]" || fail "the card's click did not copy its text"
shot copied

# Edit: the scripted editor saves a second later; the row, the clipboard and an
# alert follow, and the alert leaves main shown.
clip_id=$(sql "SELECT id FROM clipboard_entries WHERE organization_id = '$org'")
click 420 191     # the card's menu
click 337 248     # "Edit"
is_edited() { [[ "$(sql "SELECT content FROM clipboard_entries WHERE id = $clip_id")" == "$edited" ]]; }
until_ok 30 is_edited || fail "the edit did not reach the row"
until_ok 15 bash -c "[[ \"\$(xclip -selection clipboard -o)\" == '$edited' ]]" || fail "the edit's late clipboard write did not land"
expect_dialog "$win" edit-alert
sleep 1
shot edit-alert
xdotool search --onlyvisible --name '^Korvanta$' | grep -qx "$win" || fail "the edit's alert hid the main window"
xdotool key Escape # closes the alert as well
until_ok 10 no_dialog_over "$win" || fail "Escape did not close the alert"
sleep 1
xdotool search --onlyvisible --name '^Korvanta$' | grep -qx "$win" || fail "closing the edit's alert hid the main window"
shot edited

# Values other than the defaults, so that the settings window shows loaded ones.
sql "UPDATE users SET purge_cadence = 'every_week', retain_tags = true WHERE email = '$email'" >/dev/null

# Drags a window by a press at ($2, $3) in it, 120 x 80 pixels to the right and down.
drag() {
  xdotool mousemove --window "$1" "$2" "$3" mousedown 1
  sleep 0.3
  xdotool mousemove_relative --sync 60 40
  sleep 0.2
  xdotool mousemove_relative --sync 60 40 mouseup 1
  sleep 1
}
position() { xdotool getwindowgeometry "$1" | sed -n 's/.*Position: \([0-9]*,[0-9]*\).*/\1/p'; }

# main's header does move main (so that the settings window staying put below is the host's refusal).
main_before=$(position "$win")
drag "$win" 200 27
[[ "$(position "$win")" != "$main_before" ]] || fail "a drag on main's header did not move main"

# The tray's "Settings": a 350 x 300 window with the General tab's values loaded.
echo Settings >&3
until_ok 30 grep -q "clicked Settings" "$work/tray-out" || fail "the tray click failed: $(cat "$work/tray-out")"
settings_window() {
  local w
  for w in $(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null); do
    xdotool getwindowgeometry "$w" | grep -q 'Geometry: 350x300' && { echo "$w"; return 0; }
  done
  return 1
}
until_ok 15 settings_window || fail "no settings window"
tags=$(settings_window)
sleep 3 # the page mounts and the four loads answer
before=$(position "$tags")
shot settings "$tags"

# A press on the header and a drag: the host refuses it, the window stays.
drag "$tags" 200 60
settings_window >/dev/null || fail "the header press hid the settings window"
[[ "$(position "$tags")" == "$before" ]] || fail "the header press moved the settings window from $before to $(position "$tags")"
shot settings-after-press "$tags"
# Further down, the other loaded values: Startup, retain (on) and the schedule (every week).
xdotool mousemove --window "$tags" 175 200
for step in startup:5 retain:3 schedule:4; do
  xdotool click --repeat "${step#*:}" --delay 100 5
  sleep 1
  shot "settings-${step%:*}" "$tags"
done

# "Delete all" at the foot of the General tab asks first: Escape keeps the clips, Enter deletes them.
xdotool click --repeat 12 --delay 100 5
sleep 1
shot settings-bottom "$tags"
clips() { sql "SELECT count(*) FROM clipboard_entries WHERE organization_id = '$org'"; }
before=$(clips) # the psql row, and the edited text that capture stored again
(( before > 0 )) || fail "no clips before Delete all"
xdotool mousemove --window "$tags" 85 265 click 1
expect_dialog "$tags" confirm
settings_window >/dev/null || fail "the confirm hid the settings window"
xdotool key Escape
until_ok 10 no_dialog_over "$tags" || fail "Escape did not close the confirm"
sleep 1
[[ "$(clips)" == "$before" ]] || fail "Escape on the confirm deleted clips"
xdotool mousemove --window "$tags" 85 265 click 1
expect_dialog "$tags" confirm-again
xdotool key Return
until_ok 10 no_dialog_over "$tags" || fail "Enter did not close the confirm"
clips_gone() { [[ "$(clips)" == 0 ]]; }
until_ok 10 clips_gone || fail "Enter on the confirm did not delete the unpinned clips"
shot settings-deleted "$tags"

# The files the program made after a sign-up, a copy, an edit and the settings,
# with their modes: the user's alone (folders 0700, files 0600), the web views'
# storage with the sign-in tokens among them.
listing=$(cd "$work" && comm -13 <(echo "$existing") <(find home tmp | sort) |
  while read -r p; do stat -c '%a %F %n' "$p"; done)
echo "$listing" >"$artifacts/files-after-use.txt"
echo "--- files the program made"; echo "$listing"
loose=$(echo "$listing" | awk '($2 == "directory" && $1 != "700") || ($2 == "regular" && $1 != "600")')
[[ -z "$loose" ]] || fail "files others may read or write: $loose"
grep -q ' home/.config/com.velun.korvanta/local_settings.json$' <<<"$listing" || fail "no settings file in the listing"
grep -q ' home/.local/share/com.velun.korvanta/webview/' <<<"$listing" || fail "no web view storage in the listing"
edit_folder=$(echo "$listing" | awk '$2 == "directory" && $3 ~ /^tmp\/korvanta_edit_/ {print $3}')
[[ -n "$edit_folder" ]] || fail "the edit folder did not stay after the edit"


# SIGTERM while an edit waits for the editor: the program ends with 0 within 2 s
# and the edit file it wrote is whole. "Delete all" left no card: one more row.
text="smoke clip after delete $$-$RANDOM"
insert_text_clip "$text" smoke
sleep 4
echo 60 >"$work/edit-delay"
echo "Open Korvanta" >&3
until_ok 15 bash -c "grep -c 'clicked Open Korvanta' '$work/tray-out' | grep -qx 1" || fail "the tray's Open failed: $(cat "$work/tray-out")"
# Back fully on screen (the header drag above moved it partly off).
xdotool windowmove "$win" 1000 20
sleep 1
click 420 191     # the card's menu
click 337 248     # "Edit"
second_edit() { [[ "$(wc -l <"$work/edits")" -ge 2 ]]; }
until_ok 15 second_edit || fail "the second edit did not start the editor"
edit_file=$(tail -1 "$work/edits")
kill -TERM "$app_pid"
stopped() { ! kill -0 "$app_pid" 2>/dev/null; }
until_ok 2 stopped || fail "the program did not end within 2 s of SIGTERM during an edit"
set +e; wait "$app_pid"; code=$?; set -e
app_pid=
[[ "$code" == 0 ]] || fail "SIGTERM during an edit ended the program with $code"
if [[ -e "$edit_file" ]]; then
  [[ "$(cat "$edit_file")" == "$text" ]] || fail "the edit file was left half-written: $(cat "$edit_file")"
fi

# The program has ended. The next start removes what earlier runs left (the edit
# folders, settings writes and an update a kill cut short) and tightens what an
# earlier version left readable by all.
config=$work/home/.config/com.velun.korvanta
webview=$work/home/.local/share/com.velun.korvanta/webview
update_leftover="$(dirname "$app")/.$(basename "$app").update-0123456789ab"
touch "$config/local_settings.json.tmp-4242-0" "$config/.local_settings.json.tmp-0123456789ab" "$update_leftover"
mkdir -m 755 "$webview/earlier"
touch "$webview/earlier/tokens"
chmod 644 "$webview/earlier/tokens" "$config/local_settings.json" "$work/home/.config/autostart/com.velun.korvanta.desktop"
chmod 755 "$config" "$webview"
start_app
until_ok 60 xdotool search --onlyvisible --name '^Korvanta$' || fail "the main window did not show after a restart"
[[ ! -e "$work/$edit_folder" ]] || fail "the next start left $edit_folder"
leftovers=$(find "$config" -name '*local_settings.json.tmp-*')
[[ -z "$leftovers" ]] || fail "the next start left $leftovers"
[[ ! -e "$update_leftover" ]] || fail "the next start left $update_leftover"
modes=$(stat -c '%a %n' "$config" "$config/local_settings.json" "$webview" "$webview/earlier" "$webview/earlier/tokens" \
  "$work/home/.config/autostart/com.velun.korvanta.desktop")
echo "--- after a restart"; echo "$modes"
loose=$(echo "$modes" | awk '$1 != "700" && $1 != "600"')
[[ -z "$loose" ]] || fail "the next start left these readable by others: $loose"

echo "shell smoke: alert kept the window, sign-up made $org, the psql row showed and copied," \
  "the edit's late clipboard write landed, the settings window showed and stayed in place," \
  "alert and confirm were the program's own dialogs (Enter accepts, Escape cancels)," \
  "SIGTERM during an edit ended the program with 0," \
  "every file made was the user's alone and the next start removed the edit folders and interrupted writes" \
  "and tightened what an earlier version left"
