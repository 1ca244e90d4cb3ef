# Headless X display for the desktop tests.
# Exports KORVANTA_TEST_DISPLAY (tests set DISPLAY from it).

xvfb_start() {
  XVFB_DIR=$(mktemp -d /tmp/korvanta-xvfb.XXXXXX)
  # -displayfd lets the server pick a free display number and tell us.
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$XVFB_DIR/display" \
    >"$XVFB_DIR/log" 2>&1 &
  XVFB_PID=$!
  local n
  for _ in $(seq 1 100); do
    n=$(tr -d '[:space:]' <"$XVFB_DIR/display" 2>/dev/null || true)
    [[ -n "$n" ]] && break
    if ! kill -0 "$XVFB_PID" 2>/dev/null; then
      echo "Xvfb did not start:" >&2
      cat "$XVFB_DIR/log" >&2
      return 1
    fi
    sleep 0.1
  done
  if [[ -z "$n" ]]; then
    echo "Xvfb did not report its display" >&2
    return 1
  fi
  export KORVANTA_TEST_DISPLAY=":$n"
  echo "Xvfb on display :$n"
}

xvfb_stop() {
  [[ -n "${XVFB_PID:-}" ]] && kill "$XVFB_PID" 2>/dev/null && wait "$XVFB_PID" 2>/dev/null
  [[ -n "${XVFB_DIR:-}" ]] && rm -rf "$XVFB_DIR"
  return 0
}
