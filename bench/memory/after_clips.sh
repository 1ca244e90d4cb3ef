#!/usr/bin/env bash
# Memory of Korvanta as a user runs it, signed in, before and after 1,000 clips
# are shown in main: RSS, PSS, USS and private dirty of the program and of each
# WebKit child, with the totals, on an Xvfb display, a home and a database of
# this run's own (openbox, a private session bus, the local services).
#   bench/memory/after_clips.sh            (builds korvanta, starts the local services)
# Tables: right after start (the sign-in page), signed in with an empty list,
# then after 1,000 clips: a few images put on the clipboard and stored by the
# program's own capture, the rest text rows of mixed lengths written straight
# into the database; main's list shows the newest 100 of them (its fetch limit).
# The list is known to show them once a click on its first card copies the
# text of one of them.
# Environment: KORVANTA_BENCH_BUILD_DIR (default build/bench), KORVANTA_BENCH_PROGRAM (a korvanta
# executable to measure instead of building one), BENCH_SETTLE_SECONDS (10: time the page gets after
# each step before its figures), BENCH_CLIPS (1000), BENCH_IMAGES (3, of those clips), BENCH_SCREENSHOT (a PNG
# path: main's window at the end).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"

source "$root/bench/memory/measure.sh"
under_test_services "$0" "$@"
require_tools Xvfb openbox dbus-daemon xdotool xclip convert psql
program=$(program_to_measure)
settle_seconds=${BENCH_SETTLE_SECONDS:-10}
clips=${BENCH_CLIPS:-1000}
images=${BENCH_IMAGES:-3}
((clips > images)) || { echo "BENCH_CLIPS must be more than BENCH_IMAGES" >&2; exit 1; }

work=$(mktemp -d /tmp/korvanta-clipsbench.XXXXXX)
db=korvanta_clipsbench_$$
db_url=${KORVANTA_TEST_PG_URL%/*}/$db
pids=() korvanta_pid= xclip_pid=
cleanup() {
  for pid in $xclip_pid $korvanta_pid; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  stop_started "$db" "$work"
}
trap cleanup EXIT

psql "$KORVANTA_TEST_PG_URL" -qc "CREATE DATABASE $db" >/dev/null

# --- a display, a session bus, a window manager and a home of this run's own -------
start_desktop "$work"
echo "Display $DISPLAY, home $HOME, database $db"

# --- the program, with main shown at start ----------------------------------------
table() {  # table TITLE
  echo
  echo "== $1 =="
  process_header
  process_rows korvanta "$korvanta_pid"
}

start_program_shown
sleep "$settle_seconds"
table "After start, main shown (sign-in page, after ${settle_seconds}s)"

# --- signed up and in through the page, as a person types it ------------------------
org=$(sign_up_in_main "$win" "$db_url" "Memory Bench")
[[ -n "$org" ]] || fail "the sign-up made no users row"
sleep "$settle_seconds"
table "Signed in, empty list (after ${settle_seconds}s)"

# --- 1,000 clips -----------------------------------------------------------------
# Images through the program's own capture: each put on the clipboard until its
# row is stored (the object lands in the S3 server). Capture takes a new image
# from the same program within 19 s for a new version of the last one and
# replaces it, so the images come 20 s apart.
image_rows() { sql "SELECT count(*) FROM clipboard_entries WHERE organization_id = '$org' AND content_type = 'image'"; }
for i in $(seq 1 "$images"); do
  ((i == 1)) || sleep 20
  convert -size 1280x720 plasma:fractal -seed "$i" "$work/clip-$i.png"
  xclip -selection clipboard -t image/png -i "$work/clip-$i.png" &
  xclip_pid=$!
  stored_images() { [[ "$(image_rows)" -ge "$i" ]]; }
  wait_for 60 stored_images || fail "capture did not store image $i"
  kill "$xclip_pid" 2>/dev/null || true
  wait "$xclip_pid" 2>/dev/null || true
  xclip_pid=
done
# Text of mixed lengths, older than the images.
texts=$((clips - images))
insert_text_clips "$db_url" "$org" "$texts"
stored=$(sql "SELECT count(*) FROM clipboard_entries WHERE organization_id = '$org'")
sizes=$(sql "SELECT round(avg(length(content))) || ' chars on average, longest ' || max(length(content))
             FROM clipboard_entries WHERE organization_id = '$org' AND content_type = 'text'")
echo
echo "Stored $stored clips ($(image_rows) images of 1280x720; text $sizes)"

# main's list polls; once it shows them, a click on its first card (pinned
# clips come first) copies one of them (and capture stores it again, as the
# same clip).
click() { xdotool mousemove --window "$win" "$1" "$2" click 1; sleep 0.3; }
shows_them() {
  click 200 130
  sleep 0.7
  local copied
  copied=$(xclip -selection clipboard -o 2>/dev/null) || return 1
  [[ "$(psql "$db_url" -XAtq -v copied="$copied" -v org="$org" \
    <<<"SELECT count(*) FROM clipboard_entries WHERE organization_id = :'org' AND content = :'copied'")" == 1 ]]
}
wait_for 60 shows_them || fail "main's list did not show the clips"
sleep "$settle_seconds"
[[ "$(sql "SELECT count(*) FROM clipboard_entries WHERE organization_id = '$org'")" == "$stored" ]] ||
  fail "the copy of the first card changed the number of clips"
table "After $stored clips shown in main (its list shows the newest 100; after ${settle_seconds}s)"
if [[ -n "${BENCH_SCREENSHOT:-}" ]]; then import -window "$win" "$BENCH_SCREENSHOT"; fi
