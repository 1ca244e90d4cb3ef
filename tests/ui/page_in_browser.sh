#!/usr/bin/env bash
# The built page in a real browser, served by the test host: outside the shell
# the page has no bridge, so its root mounts the application.
#   page_in_browser.sh <korvanta-testhost> <chromium>
set -euo pipefail
testhost=$1
chromium=$2
: "${KORVANTA_TEST_PG_URL:?KORVANTA_TEST_PG_URL is not set: start the test services (scripts/with-services.sh)}"

work=$(mktemp -d)
db=korvanta_test_ui_$$
host_pid=
cleanup() {
  [[ -n "$host_pid" ]] && kill "$host_pid" 2>/dev/null && wait "$host_pid" 2>/dev/null
  psql "$KORVANTA_TEST_PG_URL" -qc "DROP DATABASE IF EXISTS $db" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

psql "$KORVANTA_TEST_PG_URL" -qc "CREATE DATABASE $db" >/dev/null
mkdir -p "$work/home"
(cd "$work" && HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
  DATABASE_URL="${KORVANTA_TEST_PG_URL%/*}/$db" exec "$testhost" --port 0 >"$work/host.log" 2>&1) &
host_pid=$!
url=
for _ in $(seq 1 300); do
  url=$(grep -o 'http://127.0.0.1:[0-9]*' "$work/host.log" | head -1 || true)
  [[ -n "$url" ]] && break
  kill -0 "$host_pid" 2>/dev/null || break
  sleep 0.1
done
if [[ -z "$url" ]]; then
  echo "the test host did not start:" >&2
  cat "$work/host.log" >&2
  exit 1
fi

dump() {
  timeout 60 "$chromium" --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$work/profile" --virtual-time-budget=10000 --dump-dom "$1" 2>"$work/chromium.log"
}

failed=0
check() {
  local what=$1 page=$2 pattern=$3
  if ! grep -q -- "$pattern" <<<"$page"; then
    echo "FAILED: $what (no $pattern in the page)"
    failed=1
  fi
}
check_absent() {
  local what=$1 page=$2 pattern=$3
  if grep -q -- "$pattern" <<<"$page"; then
    echo "FAILED: $what ($pattern in the page)"
    failed=1
  fi
}

main_page=$(dump "$url/")
check "the page shell is served" "$main_page" '<title>Korvanta</title>'
check "the application mounts outside the shell" "$main_page" 'class="app-shell'
check_absent "the boot card is replaced" "$main_page" 'class="kv-boot"'
check_absent "no start-up error" "$main_page" 'Korvanta failed to start</b>'
check_absent "no render error" "$main_page" 'Korvanta failed to load</h2>'
check_absent "not the popup" "$main_page" 'aria-label="Copy selection"'

settings_page=$(dump "$url/index.html#/settings")
check "the settings route shows in the application" "$settings_page" 'class="app-shell'

missing=$(dump "$url/assets/nothing-here.js")
check "a missing file falls back to the page shell" "$missing" '<title>Korvanta</title>'

if ((failed)); then
  echo "--- chromium log"; tail -20 "$work/chromium.log"
  echo "--- test host log"; tail -20 "$work/host.log"
  exit 1
fi
echo "1 passed, 0 failed"
