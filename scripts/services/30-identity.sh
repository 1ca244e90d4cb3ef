# Local identity stand-in (tools/identity-standin) on loopback: the web SDK signs up
# and in against it, and it serves the certificate map for its RS256 ID tokens.
# Exports KORVANTA_IDENTITY_EMULATOR_URL (for the SDK's connectAuthEmulator) and
# KORVANTA_IDENTITY_CERTS_URL (read by the native verifier instead of the hosted endpoint).
# With IDENTITY_STATE_FILE set (the run script) it keeps its accounts in that file;
# the test services leave it unset and so start with none.
IDENTITY_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../tools/identity-standin" && pwd)

identity_start() {
  command -v node >/dev/null || { echo "node is needed for the identity stand-in" >&2; return 1; }
  command -v openssl >/dev/null || { echo "openssl is needed for the identity stand-in" >&2; return 1; }
  IDENTITY_TMP=$(mktemp -d /tmp/korvanta-identity.XXXXXX)
  # Port 0: the stand-in picks a free port and writes it once it listens (no race).
  local kept=()
  [[ -n "${IDENTITY_STATE_FILE:-}" ]] && kept=(--state-file "$IDENTITY_STATE_FILE")
  node "$IDENTITY_DIR/server.mjs" --port 0 --port-file "$IDENTITY_TMP/port" "${kept[@]}" --quiet \
    >"$IDENTITY_TMP/log" 2>&1 &
  IDENTITY_PID=$!
  local port=""
  for _ in $(seq 1 300); do
    [[ -s "$IDENTITY_TMP/port" ]] && { port=$(cat "$IDENTITY_TMP/port"); break; }
    kill -0 "$IDENTITY_PID" 2>/dev/null || break
    sleep 0.1
  done
  if [[ -z "$port" ]]; then
    echo "the identity stand-in did not start:" >&2
    cat "$IDENTITY_TMP/log" >&2
    return 1
  fi
  export KORVANTA_IDENTITY_EMULATOR_URL="http://127.0.0.1:$port"
  export KORVANTA_IDENTITY_CERTS_URL="http://127.0.0.1:$port/robot/v1/metadata/x509/securetoken@system.gserviceaccount.com"
  echo "Identity stand-in on 127.0.0.1:$port"
}

identity_stop() {
  if [[ -n "${IDENTITY_PID:-}" ]]; then
    kill "$IDENTITY_PID" 2>/dev/null || true
    wait "$IDENTITY_PID" 2>/dev/null || true
  fi
  [[ -n "${IDENTITY_TMP:-}" ]] && rm -rf "$IDENTITY_TMP"
  return 0
}
