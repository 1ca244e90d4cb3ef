#!/usr/bin/env bash
# Memory and idle CPU of Korvanta next to Debian's copyq, measured in one run
# on one private Xvfb display with a private HOME, both panels shown.
#   bench/memory/run.sh            (builds korvanta, starts the local services)
# Environment: KORVANTA_BENCH_BUILD_DIR (default build/bench), KORVANTA_BENCH_PROGRAM (a korvanta
# executable to measure instead of building one, e.g. another branch's), BENCH_IDLE_SECONDS (60),
# BENCH_SETTLE_SECONDS (10: time the panels get to load before the first figures), BENCH_QUIET_TIMEOUT
# (180: the longest wait for each program to finish with the image before the idle minute).
# PSS shares a library's pages among every process on the machine that maps it, so it moves with
# what else runs; USS (private clean + dirty) and private dirty do not.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"

# The program needs its database, object store and identity stand-in.
source "$root/bench/memory/measure.sh"
under_test_services "$0" "$@"
require_tools copyq Xvfb xclip convert xwininfo
program=$(program_to_measure)
idle_seconds=${BENCH_IDLE_SECONDS:-60}
settle_seconds=${BENCH_SETTLE_SECONDS:-10}

work=$(mktemp -d /tmp/korvanta-membench.XXXXXX)
xvfb_pid= copyq_pid= korvanta_pid= xclip_pid=
cleanup() {
  local pid
  for pid in $xclip_pid $korvanta_pid $copyq_pid; do kill "$pid" 2>/dev/null || true; done
  for pid in $xclip_pid $korvanta_pid $copyq_pid; do wait "$pid" 2>/dev/null || true; done
  [[ -n "$xvfb_pid" ]] && { kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; }
  rm -rf "$work"
}
trap cleanup EXIT

# --- a display and a home of this run's own -------------------------------------
start_private_display "$work"
export DATABASE_URL=$KORVANTA_TEST_PG_URL
echo "Display $DISPLAY, home $HOME"

# --- the peer: copyq's server, then its panel -----------------------------------
copyq >"$work/copyq.log" 2>&1 &
copyq_pid=$!
wait_for 30 copyq eval 1 || { echo "copyq did not start" >&2; cat "$work/copyq.log" >&2; exit 1; }
# Both panels stay up side by side: copyq's is kept when Korvanta's takes the
# focus (Korvanta's hides when it loses the focus, so copyq's is shown first).
copyq config close_on_unfocus false >/dev/null 2>&1
copyq show >/dev/null 2>&1

# --- Korvanta: its main window is shown at start -------------------------------
"$program" >"$work/korvanta.log" 2>&1 &
korvanta_pid=$!
korvanta_window() { kill -0 "$korvanta_pid" && xwininfo -root -tree | grep -q '"Korvanta"'; }
if ! wait_for 60 korvanta_window; then
  echo "Korvanta's window did not appear" >&2; cat "$work/korvanta.log" >&2; exit 1
fi
sleep "$settle_seconds"
# (copyq's panel is not shown again here: that would take the focus and hide Korvanta's.)

# --- figures ---------------------------------------------------------------------
declare -A total_pss total_uss
memory_table() {
  process_header
  local name
  for name in copyq korvanta; do
    if [[ $name == copyq ]]; then process_rows copyq "$copyq_pid"; else process_rows korvanta "$korvanta_pid"; fi
    total_pss[$name]=$TOTAL_PSS total_uss[$name]=$TOTAL_USS
  done
  awk -v k="${total_pss[korvanta]}" -v c="${total_pss[copyq]}" -v ku="${total_uss[korvanta]}" -v cu="${total_uss[copyq]}" \
    'BEGIN { if (c > 0 && cu > 0) printf "Korvanta / copyq: total PSS %.2f, total USS %.2f\n", k / c, ku / cu }'
}

# Both panels must be on screen when measured: a window of that title (copyq
# puts the current clip before it: "<IMAGE> — CopyQ"), larger than a stub, that
# X reports as viewable.
panel_shown() {
  local id
  for id in $(xwininfo -root -tree | awk -v t="$1" 'index($0, "\"" t "\":") || index($0, " — " t "\":") { print $1 }'); do
    xwininfo -id "$id" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } /Map State: IsViewable/ { v = 1 }
      END { exit !(v && w > 1 && h > 1) }' && return 0
  done
  return 1
}
check_panels() {
  local title
  for title in CopyQ Korvanta; do
    panel_shown "$title" || { echo "The $title panel is not shown: the figures would not compare like with like" >&2; exit 1; }
  done
}

echo
echo "== Memory, both panels shown (after ${settle_seconds}s) =="
check_panels
memory_table

# --- idle CPU with a large image on the clipboard --------------------------------
convert -size 3840x2160 plasma:fractal -seed 7 "$work/big.png" 2>/dev/null ||
  convert -size 3840x2160 gradient:navy-orange "$work/big.png"
copyq_count() { copyq count 2>/dev/null; }
before=$(copyq_count)
xclip -selection clipboard -t image/png -i "$work/big.png" &
xclip_pid=$!
# copyq has read it once it holds one more item; Korvanta reads the clipboard
# when it changes, so the same wait covers its read.
copyq_has_it() { [[ "$(copyq_count)" -gt "$before" ]]; }
if wait_for 60 copyq_has_it; then echo; echo "copyq stored the 3840x2160 image"; else echo "copyq did not store the image"; fi
# copyq goes on working on a large image for a while after storing it: the
# idle minute starts once both have finished with it.
wait_quiet copyq "$copyq_pid"
wait_quiet korvanta "$korvanta_pid"
c0=$(cpu_ticks "$copyq_pid") k0=$(cpu_ticks "$korvanta_pid")
sleep "$idle_seconds"
c1=$(cpu_ticks "$copyq_pid") k1=$(cpu_ticks "$korvanta_pid")
echo
echo "== Idle CPU over ${idle_seconds}s with a 3840x2160 image on the clipboard =="
awk -v c=$((c1 - c0)) -v k=$((k1 - k0)) -v hz="$hz" -v s="$idle_seconds" 'BEGIN {
  printf "copyq     %6.2f s CPU  (%5.2f %%)\n", c / hz, 100 * c / hz / s
  printf "korvanta  %6.2f s CPU  (%5.2f %%)\n", k / hz, 100 * k / hz / s }'

echo
echo "== Memory after the idle minute =="
check_panels
memory_table
