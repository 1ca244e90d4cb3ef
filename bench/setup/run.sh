#!/usr/bin/env bash
# Start-up, shortcut and memory figures of the program beside Debian's copyq, on
# one Xvfb display of this script's own (openbox, private session bus).
#   scripts/with-services.sh bench/setup/run.sh [build dir]
# Prints: process start -> main mapped (median of 10); shortcut press -> main
# mapped (median and worst of 20); RSS, PSS and private dirty of each process
# (Korvanta with its WebKit children, copyq) with both panels shown, and the
# totals; idle CPU of both over 60 s with a 3840 x 2160 image on the clipboard.
set -euo pipefail
build=${1:-build/dev}
program=$(cd "$build" && pwd)/src/app/korvanta
: "${KORVANTA_TEST_PG_URL:?run under scripts/with-services.sh}"
idle_seconds=${IDLE_SECONDS:-60}

work=$(mktemp -d)
pids=()
cleanup() {
  for ((i=${#pids[@]}-1; i>=0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

exec {fd}>"$work/display"
Xvfb -displayfd "$fd" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 & pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$work/display")"
export HOME="$work/home" XDG_CONFIG_DIRS="$work/etc-xdg" NO_AT_BRIDGE=1
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR GDK_SCALE
mkdir -p "$HOME"
dbus-daemon --session --fork --print-address=1 --print-pid=1 > "$work/bus"
export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p "$work/bus"); pids+=("$(sed -n 2p "$work/bus")")
openbox >/dev/null 2>&1 & pids+=($!)
sleep 1
export DATABASE_URL=$KORVANTA_TEST_PG_URL

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
# "main": the program's 460-pixel-wide window titled Korvanta (GTK's group
# leader carries the title too).
main_of() {
  local w
  for w in $(xdotool search --all --pid "$1" --name '^Korvanta$' 2>/dev/null || true); do
    [[ $(xwininfo -id "$w" 2>/dev/null) == *'Width: 460'* ]] && { echo "$w"; return; }
  done
  return 0
}
mapped() { [[ $(xwininfo -id "$1" 2>/dev/null) == *'Map State: IsViewable'* ]]; }
wait_mapped() { # window, want (1 mapped / 0 unmapped)
  for _ in $(seq 5000); do
    if mapped "$1"; then [ "$2" = 1 ] && return 0; else [ "$2" = 0 ] && return 0; fi
  done
  return 1
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# --- process start -> main mapped ---------------------------------------------
starts=()
for _ in $(seq 10); do
  t0=$(now_ms)
  "$program" >/dev/null 2>&1 & p=$!
  w=""
  for _ in $(seq 3000); do w=$(main_of $p); [ -n "$w" ] && mapped "$w" && break; done
  starts+=($(( $(now_ms) - t0 )))
  kill $p; wait $p 2>/dev/null || true
done
echo "start -> main mapped: median $(printf '%s\n' "${starts[@]}" | median) ms (of 10: ${starts[*]})"

# --- shortcut press -> main mapped --------------------------------------------
"$program" > "$work/korvanta.out" 2>&1 & kp=$!; pids+=($kp)
for _ in $(seq 600); do grep -q "Global shortcut registered" "$work/korvanta.out" && break; sleep 0.1; done
w=$(main_of $kp)
wait_mapped "$w" 1
presses=()
for _ in $(seq 20); do
  xdotool key super+alt+v; wait_mapped "$w" 0
  sleep 0.2
  t0=$(now_ms); xdotool key super+alt+v; wait_mapped "$w" 1
  presses+=($(( $(now_ms) - t0 )))
  sleep 0.2
done
worst=$(printf '%s\n' "${presses[@]}" | sort -n | tail -1)
echo "shortcut -> main mapped: median $(printf '%s\n' "${presses[@]}" | median) ms, worst $worst ms (of 20, includes xdotool's start)"

# --- memory with both panels shown --------------------------------------------
copyq >/dev/null 2>&1 & cp=$!; pids+=($cp)
sleep 3
copyq show >/dev/null 2>&1 || true
mapped "$w" || xdotool key super+alt+v
sleep 5

tree() { echo "$1"; for c in $(pgrep -P "$1"); do tree "$c"; done; }
mem_line() { # pid -> "rss pss private_dirty" in kB
  awk '/^Rss:/{r=$2} /^Pss:/{p=$2} /^Private_Dirty:/{d=$2} END{print r+0, p+0, d+0}' "/proc/$1/smaps_rollup" 2>/dev/null || echo "0 0 0"
}
report() { # label, root pid
  local tr=0 tp=0 td=0
  for p in $(tree "$2"); do
    read -r r s d < <(mem_line "$p")
    printf '  %-10s %-22s RSS %7d kB  PSS %7d kB  private dirty %7d kB\n' "$1" "$(cat /proc/$p/comm)($p)" "$r" "$s" "$d"
    tr=$((tr+r)); tp=$((tp+s)); td=$((td+d))
  done
  printf '  %-10s %-22s RSS %7d kB  PSS %7d kB  private dirty %7d kB\n' "$1" "total" "$tr" "$tp" "$td"
  eval "${1}_pss=$tp"
}
echo "memory after start, both panels shown:"
report korvanta "$kp"
report copyq "$cp"
echo "  PSS ratio korvanta/copyq: $(awk -v a="$korvanta_pss" -v b="$copyq_pss" 'BEGIN{printf "%.2f", (b>0)?a/b:0}')"

# --- idle CPU with a large image on the clipboard -----------------------------
convert -size 3840x2160 gradient:blue-yellow "$work/big.png"
xclip -selection clipboard -t image/png -i "$work/big.png" & pids+=($!)
sleep 5  # each reads it once
ticks() { local t=0; for p in $(tree "$1"); do t=$((t + $(awk '{print $14+$15}' "/proc/$p/stat" 2>/dev/null || echo 0))); done; echo $t; }
k0=$(ticks "$kp"); c0=$(ticks "$cp")
sleep "$idle_seconds"
k1=$(ticks "$kp"); c1=$(ticks "$cp")
hz=$(getconf CLK_TCK)
echo "idle CPU over ${idle_seconds} s with a 3840x2160 image on the clipboard:"
echo "  korvanta $(awk -v t=$((k1-k0)) -v hz=$hz -v s=$idle_seconds 'BEGIN{printf "%.2f%%", 100*t/hz/s}')"
echo "  copyq    $(awk -v t=$((c1-c0)) -v hz=$hz -v s=$idle_seconds 'BEGIN{printf "%.2f%%", 100*t/hz/s}')"
