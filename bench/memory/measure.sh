# Per-process memory of a program and its children, read from
# /proc/<pid>/smaps_rollup. Sourced by the memory benchmarks.
# PSS shares a library's pages among every process on the machine that maps it,
# so it moves with what else runs; USS (private clean + dirty) and private dirty
# do not.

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

# The header line above process_rows.
process_header() { printf '\n%-10s %-24s %8s %8s %8s %8s %8s\n' program process pid RSS_MB PSS_MB USS_MB PrivDirty; }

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
