#!/usr/bin/env bash
# What Korvanta costs while nobody looks at it, beside Debian's copyq and a plain
# WebKitGTK view of the same built page (signed out: it is outside the shell), in
# one run on one Xvfb display of this script's own (openbox, private session bus,
# private home, a database of its own, the local services).
#   bench/idle/run.sh            (builds korvanta, starts the local services)
# Korvanta is signed up through its page and shown 1,000 stored clips (newest 100
# in its list). Then, with text and then a 3840 x 2160 image on the clipboard,
# each program shown for BENCH_IDLE_SECONDS and hidden for as long (after
# BENCH_HIDDEN_SETTLE seconds hidden): CPU of each process, wakes per second of
# each process and of its busiest threads (voluntary context switches: a thread
# that sleeps and is woken), and the statements per minute Korvanta sends its
# database (pg_stat_statements, without this script's own reads; the services it
# starts load it) beside the database's transactions (xact_commit + xact_rollback
# in pg_stat_database, which also count autovacuum's visits; PostgreSQL flushes a
# backend's counts within 10 s of it going idle, hence the settle time). Private
# dirty memory signed in with an empty list, with 1,000 clips shown, and after
# the hidden minute; hotkey press -> main mapped -> first card painted after the
# hidden minute and after 2 s hidden.
# Environment: KORVANTA_BENCH_BUILD_DIR (default build/bench), KORVANTA_BENCH_PROGRAM (a korvanta
# executable to measure instead of building one; its build folder must hold the page and bench/idle),
# BENCH_IDLE_SECONDS (60), BENCH_HIDDEN_SETTLE (15), BENCH_CLIPS (1000), BENCH_THREAD_WAKES (0.5: the
# least wakes per second of a thread to be listed).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"

source "$root/bench/memory/measure.sh"
[[ -n "${KORVANTA_TEST_PG_URL:-}" ]] ||
  KORVANTA_TEST_PG_OPTIONS="${KORVANTA_TEST_PG_OPTIONS:-} -c shared_preload_libraries=pg_stat_statements" \
    under_test_services "$0" "$@"
require_tools Xvfb openbox dbus-daemon xdotool xclip xwininfo convert psql copyq python3
program=$(program_to_measure)
build=$(cd "$(dirname "$program")/../.." && pwd)
# (A copy of a build without its build files keeps the tools it holds.)
if [[ -f $build/build.ninja || -f $build/Makefile ]]; then
  cmake --build "$build" --target idle_plain_view idle_hotkey_paint >/dev/null
fi
ui_dist=$build/src/core/assets/ui-dist
[[ -f $ui_dist/index.html ]] || { echo "no built page in $ui_dist" >&2; exit 1; }
idle_seconds=${BENCH_IDLE_SECONDS:-60}
hidden_settle=${BENCH_HIDDEN_SETTLE:-15}
clips=${BENCH_CLIPS:-1000}
thread_wakes=${BENCH_THREAD_WAKES:-0.5}
hz=$(getconf CLK_TCK)

work=$(mktemp -d /tmp/korvanta-idlebench.XXXXXX)
db=korvanta_idlebench_$$
db_url=${KORVANTA_TEST_PG_URL%/*}/$db
pids=() korvanta_pid= copyq_pid= plain_pid= http_pid= xclip_pid=
cleanup() {
  local i pid
  for pid in $xclip_pid $plain_pid $http_pid $korvanta_pid; do kill "$pid" 2>/dev/null || true; done
  [[ -n "$copyq_pid" ]] && { copyq exit >/dev/null 2>&1 || kill "$copyq_pid" 2>/dev/null || true; }
  for pid in $xclip_pid $plain_pid $http_pid $korvanta_pid $copyq_pid; do wait "$pid" 2>/dev/null || true; done
  stop_started "$db" "$work"
}
trap cleanup EXIT
# Transactions of the program's database so far, read from another database.
db_xacts() {
  psql "$KORVANTA_TEST_PG_URL" -XAtqc "SELECT xact_commit + xact_rollback FROM pg_stat_database WHERE datname = '$db'"
}
# Statements sent to the program's database but this script's reads of it, top
# level only ("n/a" where the server does not load pg_stat_statements).
db_statements() {
  psql "$KORVANTA_TEST_PG_URL" -XAtqc "SELECT coalesce(sum(s.calls), 0) FROM pg_stat_statements s
      JOIN pg_database d ON d.oid = s.dbid WHERE d.datname = '$db' AND s.toplevel AND s.query NOT LIKE '%pg_stat_user_tables%'
      AND s.query NOT LIKE '%pg_stat_statements%'" 2>/dev/null || echo n/a
}
# Scans of the program's tables by statements, and autovacuum's runs on them
# (its visits are transactions of the database too): "scans runs".
db_scans() {
  sql "SELECT coalesce(sum(seq_scan + coalesce(idx_scan, 0)), 0) || ' ' ||
              coalesce(sum(autovacuum_count + autoanalyze_count), 0) FROM pg_stat_user_tables"
}

echo "Machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at start"
psql "$KORVANTA_TEST_PG_URL" -qc "CREATE DATABASE $db" >/dev/null
psql "$KORVANTA_TEST_PG_URL" -qc "CREATE EXTENSION IF NOT EXISTS pg_stat_statements" >/dev/null 2>&1 || true

# --- a display, a session bus, a window manager and a home of this run's own -------
start_desktop "$work"
echo "Display $DISPLAY, home $HOME, database $db"

# --- Korvanta, signed up through its page ---------------------------------------------
start_program_shown
wait_for 30 grep -q "Global shortcut registered" "$work/korvanta.log" || fail "no global shortcut"
sleep 3
org=$(sign_up_in_main "$win" "$db_url" "Idle Bench")
[[ -n "$org" ]] || fail "the sign-up made no users row"
sleep 10
memory() {  # memory TITLE: Korvanta's table; leaves its private dirty total (kB) in DIRTY
  echo
  echo "== $1 =="
  process_header
  process_rows korvanta "$korvanta_pid"
  DIRTY=$TOTAL_DIRTY
}
memory "Korvanta signed in, empty list, main shown"
empty_dirty=$DIRTY

# --- 1,000 clips, as bench/memory/after_clips.sh stores them (text only) --------------
insert_text_clips "$db_url" "$org" "$clips"
# Analysed now, not by autovacuum during the first measured minute: its ANALYZE
# runs the short search index's function once per sampled row, and each run
# counts as a statement of this database.
sql "ANALYZE clipboard_entries"
sleep 10 # a few polls
memory "Korvanta with $clips clips shown in main (its list holds the newest 100)"
shown_dirty=$DIRTY

# --- the peers: copyq, and the same page in a plain web view ---------------------------
copyq >"$work/copyq.log" 2>&1 &
copyq_pid=$!
wait_for 30 copyq eval 1 || { cat "$work/copyq.log" >&2; fail "copyq did not start"; }
copyq config close_on_unfocus false >/dev/null 2>&1
python3 -m http.server 0 --bind 127.0.0.1 --directory "$ui_dist" >"$work/http.log" 2>&1 &
http_pid=$!
wait_for 10 grep -q "port" "$work/http.log" || fail "the page server did not start"
port=$(sed -n 's/.* port \([0-9]*\).*/\1/p' "$work/http.log" | head -1)
"$build/bench/idle/idle_plain_view" "http://127.0.0.1:$port/index.html" >"$work/plain.log" 2>&1 &
plain_pid=$!
wait_for 30 xdotool search --onlyvisible --pid "$plain_pid" --name '^Plain view$' || fail "the plain view did not show"
sleep 5

mapped() { xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; }
show_all() {  # the peers first: main takes the focus last and stays
  copyq show >/dev/null 2>&1
  kill -USR2 "$plain_pid"
  sleep 1
  mapped "$win" || xdotool key super+alt+v
  wait_for 5 mapped "$win" || fail "main did not show"
}
hide_all() {
  mapped "$win" && xdotool key super+alt+v
  wait_for 5 bash -c "! xwininfo -id $win | grep -q IsViewable" || fail "main did not hide"
  copyq hide >/dev/null 2>&1
  kill -USR1 "$plain_pid"
}

# --- per-thread figures -------------------------------------------------------------------
# snap FILE: one line per thread of the three programs: program pid process tid thread ticks wakes
snap() {
  local out=$1 spec name pid t pcomm
  : >"$out"
  for spec in korvanta="$korvanta_pid" copyq="$copyq_pid" plain_view="$plain_pid"; do
    name=${spec%%=*}
    for pid in $(tree_of "${spec#*=}"); do
      pcomm=$(tr -d ' \n' </proc/"$pid"/comm 2>/dev/null) || continue
      for t in /proc/"$pid"/task/*; do
        awk -v n="$name" -v p="$pid" -v pc="$pcomm" -v tid="${t##*/}" -v tc="$(tr -d ' \n' <"$t"/comm 2>/dev/null)" \
          'FILENAME ~ /stat$/ { sub(/^.*\) /, ""); ticks = $12 + $13; next }
           /^voluntary_ctxt_switches/ { wakes = $2 }
           END { print n, p, pc, tid, tc, ticks + 0, wakes + 0 }' "$t/stat" "$t/status" >>"$out" 2>/dev/null || true
      done
    done
  done
}
# report BEFORE AFTER SECONDS: CPU and wakes per process, the busy threads below it.
report() {
  awk -v s="$3" -v hz="$hz" -v min="$thread_wakes" '
    NR == FNR { t0[$2 " " $4] = $6; w0[$2 " " $4] = $7; next }
    { k = $2 " " $4; dt = $6 - t0[k]; dw = $7 - w0[k]
      proc = $1 " " $3 " " $2
      if (!(proc in pt)) order[++np] = proc
      pt[proc] += dt; pw[proc] += dw; gt[$1] += dt; gw[$1] += dw
      if (dw / s >= min) threads[proc] = threads[proc] sprintf("      thread %-18s %8.1f wakes/s %6.2f %% CPU\n", $5, dw / s, 100 * dt / hz / s) }
    END {
      printf "  %-10s %-18s %8s %8s %12s\n", "program", "process", "pid", "CPU %", "wakes/s"
      for (i = 1; i <= np; i++) { split(order[i], f, " ")
        printf "  %-10s %-18s %8s %8.2f %12.1f\n", f[1], f[2], f[3], 100 * pt[order[i]] / hz / s, pw[order[i]] / s
        printf "%s", threads[order[i]] }
      for (g in gt) printf "  %-10s %-18s %8s %8.2f %12.1f\n", g, "TOTAL", "", 100 * gt[g] / hz / s, gw[g] / s
    }' "$1" "$2"
}
# phase TITLE: the figures of the next BENCH_IDLE_SECONDS.
phase() {
  local d0 d1 s0 s1 q0 q1
  s0=$(db_scans)
  sleep 1 # that read's own transaction is counted before the next
  d0=$(db_xacts)
  q0=$(db_statements)
  snap "$work/before"
  sleep "$idle_seconds"
  snap "$work/after"
  echo
  echo "== $1: ${idle_seconds}s =="
  report "$work/before" "$work/after" "$idle_seconds"
  sleep 12 # the backends' counts reach the statistics
  d1=$(db_xacts)
  q1=$(db_statements)
  s1=$(db_scans)
  psql "$KORVANTA_TEST_PG_URL" -XAtq -F ' ' -c "SELECT '  its connections now: ' || count(*) || ', last statement ' ||
      coalesce(left(regexp_replace(query, '\s+', ' ', 'g'), 60), '') FROM pg_stat_activity WHERE datname = '$db'
      GROUP BY query ORDER BY count(*) DESC"
  awk -v d=$((d1 - d0)) -v t=$((${s1% *} - ${s0% *})) -v a=$((${s1#* } - ${s0#* })) -v s="$idle_seconds" 'BEGIN {
    printf "  korvanta database: %d transactions (%.1f a minute), %d table scans by statements (%.1f a minute), %d autovacuum runs\n",
      d, 60 * d / s, t, 60 * t / s, a }'
  if [[ $q0 == n/a || $q1 == n/a ]]; then
    echo "  korvanta statements: n/a (the server does not load pg_stat_statements)"
  else
    awk -v q=$((q1 - q0)) -v s="$idle_seconds" 'BEGIN { printf "  korvanta statements: %d (%.1f a minute)\n", q, 60 * q / s }'
  fi
}
paint() {  # paint TITLE: hotkey -> main mapped -> the first card painted
  echo "  hotkey -> $1: $("$build/bench/idle/idle_hotkey_paint" "$win" 12 110 436 200 || true)"
  wait_for 5 mapped "$win" || true
}

# --- text on the clipboard -----------------------------------------------------------------
printf 'idle bench text %s' "$$" | xclip -selection clipboard -i
sleep 3
show_all
phase "Text on the clipboard, every panel shown"
hide_all
sleep "$hidden_settle"
phase "Text on the clipboard, every panel hidden (after ${hidden_settle}s hidden)"
memory "Korvanta after $((idle_seconds + hidden_settle + 12))s hidden with $clips clips"
hidden_dirty=$DIRTY
paint "list painted after $((idle_seconds + hidden_settle + 12))s hidden"
sleep 1
xdotool key super+alt+v
sleep 2
paint "list painted after 2s hidden"

# --- a 3840 x 2160 image on the clipboard --------------------------------------------------
convert -size 3840x2160 plasma:fractal -seed 7 "$work/big.png" 2>/dev/null ||
  convert -size 3840x2160 gradient:navy-orange "$work/big.png"
before=$(copyq count 2>/dev/null || echo 0)
xclip -selection clipboard -t image/png -i "$work/big.png" &
xclip_pid=$!
image_stored() { [[ "$(sql "SELECT count(*) FROM clipboard_entries WHERE organization_id = '$org' AND content_type = 'image'")" -ge 1 ]]; }
wait_for 90 image_stored || fail "Korvanta did not store the image"
copyq_has_it() { [[ "$(copyq count 2>/dev/null)" -gt "$before" ]]; }
wait_for 60 copyq_has_it || echo "copyq did not store the image"
show_all
sleep 10 # the image card loads
phase "4K image on the clipboard, every panel shown (its card first in main)"
hide_all
sleep "$hidden_settle"
phase "4K image on the clipboard, every panel hidden (after ${hidden_settle}s hidden)"
memory "Korvanta after $((idle_seconds + hidden_settle + 12))s hidden with the image card"
paint "list painted after $((idle_seconds + hidden_settle + 12))s hidden, image card first"

echo
awk -v e="$empty_dirty" -v s="$shown_dirty" -v h="$hidden_dirty" 'BEGIN {
  printf "Private dirty: signed in, empty list %.1f MB; %s clips shown %.1f MB; then hidden %.1f MB (%.2f x the empty list)\n",
    e / 1024, "'"$clips"'", s / 1024, h / 1024, h / e }'
echo "Machine load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
