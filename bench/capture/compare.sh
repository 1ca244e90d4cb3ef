#!/usr/bin/env bash
# Capture next to Debian's copyq, in one run on one private Xvfb display:
#   - copies kept out of 100 texts copied 0.1 s apart, each by an xclip of its own;
#   - copy -> stored latency, median and worst of 50 copies at random gaps (0.3-1 s);
#   - CPU over BENCH_IDLE_SECONDS (60) of idle with a 3840x2160 image, then with a
#     60 MB text, on the clipboard.
#   bench/capture/compare.sh      (starts the local services; builds into KORVANTA_BENCH_BUILD_DIR, default build/bench)
# Korvanta's copies and latency are those of its capture task as the program runs it
# (korvanta-capture-child: the X11 clipboard, the clip queue and its storing worker,
# signed in to a bench organization, rows in PostgreSQL); "stored" is the moment its
# "✅ Saved clipboard entry" line appears (the row is written just before). copyq's is
# the moment `copyq read 0` answers the text, so its figure includes one copyq call
# (its own granularity, printed). The idle CPU is measured for the capture task and
# for the whole program (nobody signed in, its window shown), next to copyq's.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
source "$root/bench/memory/measure.sh"
under_test_services "$0" "$@"
require_tools copyq Xvfb xclip convert psql xwininfo
program=$(program_to_measure)
build=$(dirname "$(dirname "$(dirname "$program")")")
cmake --build "$build" --target korvanta-capture-child >/dev/null
child=$build/tests/platform/korvanta-capture-child
idle_seconds=${BENCH_IDLE_SECONDS:-60}

work=$(mktemp -d /tmp/korvanta-capturebench.XXXXXX)
db=korvanta_capture_compare_$$
xvfb_pid= copyq_pid= child_pid= korvanta_pid=
cleanup() {
  local pid
  for pid in $korvanta_pid $child_pid $copyq_pid; do kill "$pid" 2>/dev/null || true; done
  for pid in $korvanta_pid $child_pid $copyq_pid; do wait "$pid" 2>/dev/null || true; done
  [[ -n "$xvfb_pid" ]] && { kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; }
  psql "$KORVANTA_TEST_PG_URL" -qc "DROP DATABASE IF EXISTS $db WITH (FORCE)" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

start_private_display "$work"
echo "Display $DISPLAY, home $HOME"
psql "$KORVANTA_TEST_PG_URL" -qc "CREATE DATABASE $db" >/dev/null
db_url=${KORVANTA_TEST_PG_URL%/*}/$db
sql() { psql "$db_url" -Atc "$1"; }

copyq >"$work/copyq.log" 2>&1 &
copyq_pid=$!
wait_for 30 copyq eval 1 || { echo "copyq did not start" >&2; cat "$work/copyq.log" >&2; exit 1; }

# The capture task; each line of its standard output gets the time it came.
mkfifo "$work/child.pipe"
(while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done <"$work/child.pipe" >"$work/child.log") &
KORVANTA_TEST_DISPLAY=$DISPLAY CAPTURE_DATABASE_URL=$db_url CAPTURE_ORGANIZATION=org_bench \
  CAPTURE_QUEUE=$work/queue "$child" >"$work/child.pipe" 2>"$work/child.err" &
child_pid=$!
saved_lines() { grep -c '✅ Saved clipboard entry #' "$work/child.log" || true; }
wait_for 60 grep -q 'Clipboard monitoring started' "$work/child.log" ||
  { echo "the capture task did not start" >&2; cat "$work/child.err" >&2; exit 1; }

copy() { printf '%s' "$1" | xclip -selection clipboard -i; }
now_us() { local t=${EPOCHREALTIME/./}; echo "$((10#$t))"; }

# --- copies kept of 100, 0.1 s apart ---------------------------------------------
run=kept-$$-$RANDOM
copyq_before=$(copyq count)
for i in $(seq 1 100); do
  copy "$run $i"
  sleep 0.1
done
sleep 5
copyq_kept=$(($(copyq count) - copyq_before))
korvanta_kept=$(sql "SELECT count(*) FROM clipboard_entries WHERE content LIKE '$run %'")
echo
echo "== Copies kept of 100 texts copied 0.1 s apart =="
printf 'copyq     %3d\nkorvanta  %3d\n' "$copyq_kept" "$korvanta_kept"

# --- copy -> stored latency, 50 copies ----------------------------------------------
k_lat=() c_lat=() call_us=()
for i in $(seq 1 50); do
  sleep "0.$((3 + RANDOM % 7))"
  text="latency-$$-$i-$RANDOM"
  saved=$(saved_lines)
  t0=$(now_us)
  copy "$text"
  c_done= k_done=
  while [[ -z "$c_done" || -z "$k_done" ]]; do
    if [[ -z "$k_done" ]] && (($(saved_lines) > saved)); then
      k_done=$(grep '✅ Saved clipboard entry #' "$work/child.log" | sed -n "$((saved + 1))p" | cut -d' ' -f1)
      k_done=${k_done/./}
      k_lat+=($(((10#$k_done - t0) / 1000)))
    fi
    if [[ -z "$c_done" ]]; then
      t1=$(now_us)
      if [[ "$(copyq read 0)" == "$text" ]]; then
        c_done=$(now_us)
        c_lat+=($(((c_done - t0) / 1000)))
        call_us+=($((c_done - t1)))
      fi
    fi
    (($(now_us) - t0 > 20000000)) && { echo "copy $i not stored within 20 s" >&2; break; }
  done
done
stats() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { printf "median %4d ms, worst %4d ms (of %d)", (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2), v[NR], NR }'; }
echo
echo "== Copy -> stored, 50 copies =="
echo "copyq     $(stats "${c_lat[@]}")   (one 'copyq read' takes $(stats "${call_us[@]}" | awk '{ print $2 }') us at the median)"
echo "korvanta  $(stats "${k_lat[@]}")"

# --- idle CPU with a large text and a large image -----------------------------------
DATABASE_URL=$db_url "$program" >"$work/korvanta.log" 2>&1 &
korvanta_pid=$!
korvanta_window() { kill -0 "$korvanta_pid" && xwininfo -root -tree | grep -q '"Korvanta"'; }
wait_for 60 korvanta_window || { echo "Korvanta's window did not appear" >&2; cat "$work/korvanta.log" >&2; exit 1; }
sleep 10

head -c $((60 * 1024 * 1024)) /dev/zero | tr '\0' 'x' >"$work/big.txt"
convert -size 3840x2160 plasma:fractal -seed 7 "$work/big.png" 2>/dev/null ||
  convert -size 3840x2160 gradient:navy-orange "$work/big.png"
idle_with() {  # idle_with LABEL: the clipboard already holds the content
  local label=$1
  wait_quiet copyq "$copyq_pid"
  wait_quiet korvanta-capture "$child_pid"
  wait_quiet korvanta "$korvanta_pid"
  local c0 t0 p0 c1 t1 p1
  c0=$(cpu_ticks "$copyq_pid") t0=$(cpu_ticks "$child_pid") p0=$(cpu_ticks "$korvanta_pid")
  sleep "$idle_seconds"
  c1=$(cpu_ticks "$copyq_pid") t1=$(cpu_ticks "$child_pid") p1=$(cpu_ticks "$korvanta_pid")
  echo
  echo "== Idle CPU over ${idle_seconds}s with $label on the clipboard =="
  awk -v c=$((c1 - c0)) -v t=$((t1 - t0)) -v p=$((p1 - p0)) -v hz="$hz" -v s="$idle_seconds" 'BEGIN {
    printf "copyq                    %6.2f s CPU  (%5.2f %% of one core)\n", c / hz, 100 * c / hz / s
    printf "korvanta capture task    %6.2f s CPU  (%5.2f %% of one core)\n", t / hz, 100 * t / hz / s
    printf "korvanta whole program   %6.2f s CPU  (%5.2f %% of one core)\n", p / hz, 100 * p / hz / s }'
}
copyq_before=$(copyq count)
xclip -selection clipboard -t image/png -i "$work/big.png"
wait_for 120 grep -q 'Saved clipboard image to R2' "$work/child.log" || echo "the capture task did not store the image"
copyq_grew() { (($(copyq count) > copyq_before)); }
wait_for 120 copyq_grew || echo "copyq did not store the image"
idle_with "a 3840x2160 image"
saved_more_than() { (($(saved_lines) > $1)); }
saved=$(saved_lines)
xclip -selection clipboard -i "$work/big.txt"
wait_for 120 saved_more_than "$saved" || echo "the capture task did not store the 60 MB text"
copyq_has() { [[ "$(copyq read 0 | head -c 16)" == "$1" ]]; }
wait_for 120 copyq_has xxxxxxxxxxxxxxxx || echo "copyq did not store the 60 MB text"
idle_with "a 60 MB text"
