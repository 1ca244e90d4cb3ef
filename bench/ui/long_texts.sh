#!/usr/bin/env bash
# The clip list with long texts among its newest 100, beside the same list
# without them, in one run of the real program on one Xvfb display of this
# script's own (openbox, private session bus, private home, a database of its
# own, the local services), main shown and signed up through its page:
#   - a small copy: from the clipboard write to its card painted at the top of
#     the list (BENCH_COPIES times; median and worst);
#   - a search keystroke: from the key to the answer's first card painted (the
#     key completes a word only older clips hold, so nothing the page holds can
#     paint it; BENCH_KEYS times; median and worst);
#   - CPU of the whole program (its WebKit processes included) over
#     BENCH_IDLE_SECONDS shown;
#   - memory of the WebKit processes (PSS and private dirty, summed).
# First with 1,000 text clips of mixed lengths, then with texts of 12, 20 and
# 20 MB copied on top of them (stored by the program's own capture).
#   bench/ui/long_texts.sh            (builds korvanta, starts the local services)
# Environment: KORVANTA_BENCH_BUILD_DIR (default build/bench), KORVANTA_BENCH_PROGRAM (a korvanta
# executable to measure instead of building one; its build folder must hold bench/idle),
# BENCH_IDLE_SECONDS (60), BENCH_COPIES (5), BENCH_KEYS (5), BENCH_CLIPS (1000).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"

source "$root/bench/memory/measure.sh"
under_test_services "$0" "$@"
require_tools Xvfb openbox dbus-daemon xdotool xclip xwininfo psql python3
program=$(program_to_measure)
build=$(cd "$(dirname "$program")/../.." && pwd)
if [[ -f $build/build.ninja || -f $build/Makefile ]]; then
  cmake --build "$build" --target idle_region_paint >/dev/null
fi
region_paint=$build/bench/idle/idle_region_paint
idle_seconds=${BENCH_IDLE_SECONDS:-60}
copies=${BENCH_COPIES:-5}
keys=${BENCH_KEYS:-5}
clips=${BENCH_CLIPS:-1000}

work=$(mktemp -d /tmp/korvanta-longbench.XXXXXX)
db=korvanta_longbench_$$
db_url=${KORVANTA_TEST_PG_URL%/*}/$db
pids=() korvanta_pid=
cleanup() {
  [[ -n "$korvanta_pid" ]] && { kill "$korvanta_pid" 2>/dev/null || true; wait "$korvanta_pid" 2>/dev/null || true; }
  stop_started "$db" "$work"
}
trap cleanup EXIT

echo "Machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at start"
psql "$KORVANTA_TEST_PG_URL" -qc "CREATE DATABASE $db" >/dev/null
start_desktop "$work"
echo "Display $DISPLAY, home $HOME, database $db"

start_program_shown
sleep 3
org=$(sign_up_in_main "$win" "$db_url" "Long Bench")
[[ -n "$org" ]] || fail "the sign-up made no users row"
insert_text_clips "$db_url" "$org" "$clips"
# Older than every other clip: only the search finds them.
sql "INSERT INTO clipboard_entries (content, content_type, content_hash, source_app, source_window, timestamp,
       created_at, organization_id)
     SELECT c, 'text', md5(c), 'bench', 'bench window', t, t, '$org'
     FROM (SELECT 'archived zebrafinch note ' || n AS c, NOW() - interval '30 days' - n * interval '1 minute' AS t
           FROM generate_series(1, 5) n) s" >/dev/null
# No pinned clip: a new clip's card is then the first.
sql "UPDATE clipboard_entries SET is_pinned = false WHERE is_pinned"
sql "ANALYZE clipboard_entries"
sleep 8

# The first card's rectangle in main (window coordinates), and the search button.
card=(12 110 436 80)
stats() {  # stats VALUES...: "median M ms, worst W ms"
  printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END {
    if (NR == 0) { print "no figures"; exit }
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "median %.0f ms, worst %.0f ms (%d runs)", m, v[NR], NR }'
}
mapped() { xwininfo -id "$win" 2>/dev/null | grep -q 'Map State: IsViewable'; }
focus_main() {
  mapped || fail "main is no longer shown"
  xdotool windowactivate --sync "$win" 2>/dev/null || true
}

# copy_paints: a new small text on the clipboard, until its card is painted.
copy_paints() {
  local out=() i t failed=0
  for i in $(seq 1 "$copies"); do
    printf 'bench copy %s-%s %s' "$$" "$i" "$RANDOM" >"$work/copy.txt"
    focus_main
    t=$("$region_paint" "$win" "${card[@]}" changed 30000 xclip -selection clipboard -i "$work/copy.txt") || true
    if [[ $t =~ ^[0-9]+$ ]]; then out+=("$t"); else failed=$((failed + 1)); fi
    sleep 4
  done
  echo "  small copy -> its card painted: $(stats "${out[@]}")$( ((failed == 0)) || echo ", $failed not painted in 30 s")"
}

# key_paints: the search opened, "zebrafinchq" typed (nothing found), then
# BackSpace leaves "zebrafinch": only the native answer paints a card.
key_paints() {
  local out=() i t failed=0
  focus_main
  xdotool mousemove --window "$win" 305 27 click 1
  sleep 1
  for i in $(seq 1 "$keys"); do
    xdotool type --delay 30 "zebrafinchq"
    sleep 3
    t=$("$region_paint" "$win" "${card[@]}" dark 30000 xdotool key BackSpace) || true
    if [[ $t =~ ^[0-9]+$ ]]; then out+=("$t"); else failed=$((failed + 1)); fi
    sleep 2
    xdotool key ctrl+a BackSpace
    sleep 2
  done
  xdotool key Escape
  sleep 1
  echo "  search keystroke -> its answer painted: $(stats "${out[@]}")$( ((failed == 0)) || echo ", $failed not measured")"
}

declare -A cpu webkit_pss webkit_dirty
measure() {  # measure NAME TITLE
  echo
  echo "== $2 =="
  copy_paints
  key_paints
  if [[ -n "${BENCH_SCREENSHOT_DIR:-}" ]]; then import -window "$win" "$BENCH_SCREENSHOT_DIR/$1.png" 2>/dev/null || true; fi
  local k0 k1
  k0=$(cpu_ticks "$korvanta_pid")
  sleep "$idle_seconds"
  k1=$(cpu_ticks "$korvanta_pid")
  cpu[$1]=$(awk -v k=$((k1 - k0)) -v hz="$hz" -v s="$idle_seconds" 'BEGIN { printf "%.2f", 100 * k / hz / s }')
  echo "  CPU of the whole program over ${idle_seconds}s shown: ${cpu[$1]} % of a core"
  process_header
  local rows
  rows=$(process_rows korvanta "$korvanta_pid")
  echo "$rows"
  # The WebKit children's row: PSS and private dirty (MB).
  webkit_pss[$1]=$(awk '$2 == "WebKit" && $3 == "children" { print $6 }' <<<"$rows")
  webkit_dirty[$1]=$(awk '$2 == "WebKit" && $3 == "children" { print $8 }' <<<"$rows")
}

measure plain "The list without long texts ($clips clips; it shows the newest 100)"

# --- texts of 12, 20 and 20 MB, copied: stored by the program's own capture ----------
python3 - "$work" <<'PY'
import sys
work = sys.argv[1]
line = 'log line {:08d} level=INFO "request done" path=/api/v1/items/{} é€ status=200\n'
for name, mb in (("long-12", 12), ("long-20a", 20), ("long-20b", 20)):
    with open(f"{work}/{name}.txt", "w") as f:
        n, size = 0, 0
        while size < mb * 1024 * 1024:
            s = line.format(n, name) if name != "long-20b" else '{"id": %d, "name": "item %d", "tags": ["a", "b"]},\n' % (n, n)
            f.write(s)
            size += len(s.encode())
            n += 1
PY
for name in long-12 long-20a long-20b; do
  before=$(sql "SELECT count(*) FROM clipboard_entries WHERE organization_id = '$org'")
  xclip -selection clipboard -i "$work/$name.txt"
  stored() { [[ "$(sql "SELECT count(*) FROM clipboard_entries WHERE organization_id = '$org'")" -gt "$before" ]]; }
  wait_for 60 stored || fail "capture did not store $name"
  sleep 2
done
echo
echo "Stored: $(sql "SELECT string_agg(round(octet_length(content) / 1048576.0, 1) || ' MB', ', ' ORDER BY created_at)
                   FROM clipboard_entries WHERE organization_id = '$org' AND octet_length(content) > 1000000")"
sleep 8

measure long "The same list with texts of 12, 20 and 20 MB among its newest 100"

echo
echo "== Long texts / without =="
awk -v a="${cpu[long]}" -v b="${cpu[plain]}" -v p="${webkit_pss[long]}" -v q="${webkit_pss[plain]}" \
  -v d="${webkit_dirty[long]}" -v e="${webkit_dirty[plain]}" 'BEGIN {
  printf "  CPU %.2f %% / %.2f %% = %.2f\n", a, b, (b > 0 ? a / b : 0)
  printf "  WebKit PSS %.1f MB / %.1f MB = %.2f\n", p, q, (q > 0 ? p / q : 0)
  printf "  WebKit private dirty %.1f MB / %.1f MB = %.2f\n", d, e, (e > 0 ? d / e : 0) }'
