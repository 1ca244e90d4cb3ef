#!/usr/bin/env bash
# Smoke run of the real program: the GTK/WebKit shell on the test display with
# the real dispatcher, PostgreSQL and the identity stand-in. Typed with xdotool
# as a person would: a refused sign-in (its alert must not hide the window),
# then a sign-up; a row inserted with psql shows as a card, and a click on it
# puts its text on the X11 clipboard. Screenshots are kept as artifacts.
#   shell_smoke.sh <korvanta> <artifact folder>
set -euo pipefail
app=$1
artifacts=$2
: "${KORVANTA_TEST_PG_URL:?start the test services (scripts/with-services.sh)}"
: "${KORVANTA_TEST_DISPLAY:?start the test services (scripts/with-services.sh)}"
export DISPLAY=$KORVANTA_TEST_DISPLAY
mkdir -p "$artifacts"

work=$(mktemp -d)
db=korvanta_smoke_$$
app_pid=
cleanup() {
  if [[ -n "$app_pid" ]]; then kill "$app_pid" 2>/dev/null; wait "$app_pid" 2>/dev/null || true; fi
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
shot() { import -window root -crop 460x580+0+0 "$artifacts/shell-$1.png"; }
sql() { psql "${KORVANTA_TEST_PG_URL%/*}/$db" -XAtq -v ON_ERROR_STOP=1 -c "$1"; }
# Retries a command for up to $1 seconds.
until_ok() {
  local limit=$1; shift
  for _ in $(seq 1 $((limit * 5))); do "$@" >/dev/null 2>&1 && return 0; sleep 0.2; done
  return 1
}
click() { xdotool mousemove --window "$win" "$1" "$2" click 1; sleep 0.3; }
type_text() { xdotool type --delay 20 "$1"; }

psql "$KORVANTA_TEST_PG_URL" -qc "CREATE DATABASE $db" >/dev/null
mkdir -p "$work/home/.config"
(cd "$work" && HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
  DATABASE_URL="${KORVANTA_TEST_PG_URL%/*}/$db" exec "$app" >"$work/log" 2>&1) &
app_pid=$!

until_ok 60 xdotool search --onlyvisible --name '^Korvanta$' || fail "the main window did not show"
win=$(xdotool search --onlyvisible --name '^Korvanta$' | head -1)
sleep 3 # the page mounts and the sign-in state settles

# A refused sign-in: the alert shows inside the window, which stays shown.
click 230 190; type_text "nobody-$$@example.org"
click 230 280; type_text "wrong-password"
xdotool key Return
sleep 2
shot alert
xdotool search --onlyvisible --name '^Korvanta$' | grep -qx "$win" || fail "the alert hid the main window"
xdotool key Return # closes the alert
sleep 1

# Sign up.
click 315 400
sleep 1
email="smoke-$$-$RANDOM@example.org"
# From field to field with Tab, as the body scrolls: name, e-mail, password, its
# eye, confirmation, its eye, the agreement; then Enter in the confirmation.
click 230 190; type_text "Smoke Tester"
xdotool key Tab; type_text "$email"
xdotool key Tab; type_text "correct horse 42"
xdotool key Tab Tab; type_text "correct horse 42"
xdotool key Tab Tab space
xdotool key shift+Tab shift+Tab Return
has_user() { [[ -n "$(sql "SELECT organization_id FROM users WHERE email = '$email'")" ]]; }
until_ok 30 has_user || fail "sign-up made no users row"
org=$(sql "SELECT organization_id FROM users WHERE email = '$email'")
uid=$(sql "SELECT firebase_uid FROM users WHERE email = '$email'")
[[ "$org" == "org_$uid" ]] || fail "organization $org is not org_$uid"

# A row from psql shows as a card by the next poll; a click on it copies its text.
text="smoke clip $$-$RANDOM"
sql "INSERT INTO clipboard_entries (content, content_type, content_hash, source_app, source_window, timestamp, organization_id)
     VALUES ('$text', 'text', md5('$text'), 'smoke', 'smoke', NOW(), '$org')" >/dev/null
sleep 5
shot list
click 200 130
until_ok 10 bash -c "[[ \"\$(xclip -selection clipboard -o)\" == '$text' ]]" || fail "the card's click did not copy its text"
shot copied
echo "shell smoke: alert kept the window, sign-up made $org, the psql row showed and copied"
