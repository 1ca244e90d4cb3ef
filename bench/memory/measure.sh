# Per-process memory of a program and its children, read from
# /proc/<pid>/smaps_rollup. Sourced by the memory benchmarks.
# PSS shares a library's pages among every process on the machine that maps it,
# so it moves with what else runs; USS (private clean + dirty) and private dirty
# do not.

# under_test_services SCRIPT ARGS...: runs the benchmark again under
# scripts/with-services.sh (database, object store, identity stand-in) unless it
# already runs there; extra server settings go in KORVANTA_TEST_PG_OPTIONS.
under_test_services() {
  [[ -n "${KORVANTA_TEST_PG_URL:-}" ]] && return 0
  exec "$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/with-services.sh" "$@"
}

# stop_started DB WORK: ends the processes in the global pids array, last
# started first, drops the benchmark's database and removes its folder.
stop_started() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do wait "${pids[i]}" 2>/dev/null || true; done
  psql "$KORVANTA_TEST_PG_URL" -qc "DROP DATABASE IF EXISTS $1 WITH (FORCE)" >/dev/null 2>&1 || true
  rm -rf "$2"
}

# The process tree under a pid (the pid first).
tree_of() {
  local pid=$1 child
  echo "$pid"
  for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do tree_of "$child"; done
}
# kB of a field of /proc/<pid>/smaps_rollup.
rollup() { awk -v k="$2:" '$1 == k { print $2 }' /proc/"$1"/smaps_rollup 2>/dev/null || echo 0; }
mb() { awk -v k="$1" 'BEGIN { printf "%8.1f", k / 1024 }'; }

# process_rows NAME PID: one row per process of the tree (RSS, PSS, USS and
# private dirty in MB), then the WebKit children's sum and the total. Leaves
# the totals in kB in TOTAL_RSS, TOTAL_PSS, TOTAL_USS and TOTAL_DIRTY.
process_rows() {
  local name=$1 pid comm rss pss uss dirty wrss=0 wpss=0 wuss=0 wdirty=0 nweb=0
  TOTAL_RSS=0 TOTAL_PSS=0 TOTAL_USS=0 TOTAL_DIRTY=0
  for pid in $(tree_of "$2"); do
    [[ -r /proc/$pid/smaps_rollup ]] || continue
    comm=$(tr -d '\n' </proc/"$pid"/comm)
    rss=$(rollup "$pid" Rss) pss=$(rollup "$pid" Pss) dirty=$(rollup "$pid" Private_Dirty)
    uss=$((dirty + $(rollup "$pid" Private_Clean)))
    printf '%-10s %-24s %8s %s %s %s %s\n' "$name" "$comm" "$pid" "$(mb "$rss")" "$(mb "$pss")" "$(mb "$uss")" "$(mb "$dirty")"
    TOTAL_RSS=$((TOTAL_RSS + rss)) TOTAL_PSS=$((TOTAL_PSS + pss)) TOTAL_USS=$((TOTAL_USS + uss))
    TOTAL_DIRTY=$((TOTAL_DIRTY + dirty))
    if [[ $comm == WebKit* ]]; then
      wrss=$((wrss + rss)) wpss=$((wpss + pss)) wuss=$((wuss + uss)) wdirty=$((wdirty + dirty)) nweb=$((nweb + 1))
    fi
  done
  if ((nweb > 0)); then
    printf '%-10s %-24s %8s %s %s %s %s\n' "$name" "WebKit children ($nweb)" "" "$(mb "$wrss")" "$(mb "$wpss")" "$(mb "$wuss")" "$(mb "$wdirty")"
  fi
  printf '%-10s %-24s %8s %s %s %s %s\n' "$name" TOTAL "" "$(mb "$TOTAL_RSS")" "$(mb "$TOTAL_PSS")" "$(mb "$TOTAL_USS")" "$(mb "$TOTAL_DIRTY")"
}

# Clock ticks (user + system) used by a whole process tree so far.
cpu_ticks() {
  local sum=0 pid
  for pid in $(tree_of "$1"); do
    sum=$((sum + $(awk '{ sub(/^.*\) /, ""); print $12 + $13 }' /proc/"$pid"/stat 2>/dev/null || echo 0)))
  done
  echo "$sum"
}
hz=$(getconf CLK_TCK)

# wait_quiet NAME PID: waits until the process tree has used at most 2 % of one
# core over a 3 s window (at most BENCH_QUIET_TIMEOUT seconds, 180 by default),
# and says how long that took.
wait_quiet() {
  local name=$1 pid=$2 window=3 limit=${BENCH_QUIET_TIMEOUT:-180} waited=0 t0 t1
  while ((waited < limit)); do
    t0=$(cpu_ticks "$pid")
    sleep "$window"
    t1=$(cpu_ticks "$pid")
    waited=$((waited + window))
    if (((t1 - t0) * 100 <= 2 * hz * window)); then
      echo "$name quiet after ${waited}s"
      return 0
    fi
  done
  echo "WARNING: $name still busy after ${limit}s ($(((t1 - t0) * 100 / (hz * window))) % of a core): its idle figure includes that work"
}

# The header line above process_rows.
process_header() { printf '\n%-10s %-24s %8s %8s %8s %8s %8s\n' program process pid RSS_MB PSS_MB USS_MB PrivDirty; }

# start_private_display WORK: an Xvfb display (its pid in xvfb_pid) and a HOME
# with XDG folders under WORK, exported for everything started afterwards.
start_private_display() {
  local work=$1
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 100); do [[ -s "$work/display" ]] && break; sleep 0.1; done
  [[ -s "$work/display" ]] || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
  export DISPLAY=":$(tr -d '[:space:]' <"$work/display")"
  export HOME=$work/home
  export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
  export XDG_RUNTIME_DIR=$work/runtime XDG_STATE_HOME=$HOME/.local/state
  mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  unset DBUS_SESSION_BUS_ADDRESS
}

wait_for() {  # wait_for SECONDS command...: polls until the command succeeds
  local seconds=$1; shift
  for _ in $(seq 1 $((seconds * 10))); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}

# Stops the benchmark when a tool it drives is missing.
require_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$tool is missing: scripts/install-deps.sh installs it" >&2; exit 1; }
  done
}

# The korvanta executable to measure: KORVANTA_BENCH_PROGRAM, else one built
# in KORVANTA_BENCH_BUILD_DIR (default build/bench) as a release-like build.
program_to_measure() {
  if [[ -n "${KORVANTA_BENCH_PROGRAM:-}" ]]; then
    echo "$KORVANTA_BENCH_PROGRAM"
    return
  fi
  local build=${KORVANTA_BENCH_BUILD_DIR:-build/bench}
  [[ "$build" == /* ]] || build=$root/$build
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target korvanta >/dev/null
  echo "$build/src/app/korvanta"
}

# wait_for SECONDS command...: polls until the command succeeds.
wait_for() {
  local seconds=$1; shift
  for _ in $(seq 1 $((seconds * 10))); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}

# start_desktop WORK: an Xvfb display, a home, a session bus and openbox of the
# run's own, their logs in WORK; adds their pids to the caller's `pids` array and
# calls the caller's `fail` when one does not start.
start_desktop() {
  local work=$1
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  wait_for 10 test -s "$work/display" || { cat "$work/xvfb.log" >&2; fail "Xvfb did not start"; }
  export DISPLAY=":$(tr -d '[:space:]' <"$work/display")"
  export HOME=$work/home
  export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
  export XDG_RUNTIME_DIR=$work/runtime
  mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  unset GDK_SCALE AT_SPI_BUS_ADDRESS
  dbus-daemon --session --nofork --print-address=1 >"$work/bus" 2>/dev/null &
  pids+=($!)
  wait_for 10 test -s "$work/bus" || fail "the session bus did not start"
  DBUS_SESSION_BUS_ADDRESS=$(head -1 "$work/bus")
  export DBUS_SESSION_BUS_ADDRESS
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
  pids+=($!)
  wait_for 10 bash -c "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'" || fail "openbox did not start"
}

# insert_text_clips DATABASE_URL ORGANIZATION COUNT: text clips of mixed lengths
# written straight into the database, a minute apart and older than now: mostly
# a line or two, some paragraphs, a few pages; every fifth one tagged, every
# fiftieth pinned.
insert_text_clips() {
  psql "$1" -XAtq -v ON_ERROR_STOP=1 -c "INSERT INTO clipboard_entries (content, content_type, content_hash,
       source_app, source_window, timestamp, created_at, tags, is_pinned, organization_id)
     SELECT c, 'text', md5(c), 'bench', 'bench window', t, t, CASE WHEN n % 5 = 0 THEN '[\"work\"]' END,
            n % 50 = 0, '$2'
     FROM (SELECT n, NOW() - n * interval '1 minute' AS t,
                  'clip ' || n || ': ' || CASE
                    WHEN n % 20 = 0 THEN repeat('a page of notes with several words in it. ', 100 + n % 150)
                    WHEN n % 4 = 0 THEN repeat('a paragraph of copied text. ', 10 + n % 40)
                    ELSE repeat('word ', 1 + n % 30) END AS c
           FROM generate_series(1, $3) n) s" >/dev/null
}

# sign_up_in_main WINDOW DATABASE_URL NAME: signs up through main's sign-in page
# as a person types it and prints the new user's organization (empty when no
# users row came within 30 s).
sign_up_in_main() {
  local win=$1 url=$2 email="bench-$$-$RANDOM@example.org"
  xdotool mousemove --window "$win" 315 400 click 1 # "Sign up"
  sleep 1.3
  source "$root/tests/ui/type_sign_up.sh"
  type_sign_up "$win" "$3" "$email" "correct horse 42"
  local org=
  for _ in $(seq 1 300); do
    org=$(psql "$url" -XAtq -c "SELECT organization_id FROM users WHERE email = '$email'")
    [[ -n "$org" ]] && break
    sleep 0.1
  done
  echo "$org"
}

# A run's end on a fault: the reason, the program's last lines ($work/korvanta.log), exit 1.
fail() {
  echo "FAILED: $*" >&2
  echo "--- program log" >&2
  tail -30 "$work/korvanta.log" >&2 || true
  exit 1
}
# One statement on the run's own database ($db_url), its rows unaligned.
sql() { psql "$db_url" -XAtq -v ON_ERROR_STOP=1 -c "$1"; }
# The program on the run's own database ($db_url; its log $work/korvanta.log),
# waited for until its main window shows: sets korvanta_pid and win.
main_shown() { kill -0 "$korvanta_pid" && xdotool search --onlyvisible --pid "$korvanta_pid" --name '^Korvanta$'; }
start_program_shown() {
  (cd "$work" && DATABASE_URL=$db_url exec "$program" >"$work/korvanta.log" 2>&1) &
  korvanta_pid=$!
  wait_for 60 main_shown || fail "main was not shown"
  win=$(main_shown | head -1)
}
