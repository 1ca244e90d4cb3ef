# Throwaway S3-compatible store on loopback (tools/s3rver) that checks SigV4
# signatures. Exports the object-store settings the program reads
# (R2_ACCOUNT_ENDPOINT, R2_BUCKET, R2_ACCESS_KEY_ID, R2_SECRET_ACCESS_KEY)
# and the same values as KORVANTA_TEST_S3_*.
S3RVER_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../tools/s3rver" && pwd)

# Installs the pinned packages when node_modules is missing or older than the lock file.
s3rver_install() {
  local stamp="$S3RVER_DIR/node_modules/.korvanta-lock.sha256"
  local want
  want=$(sha256sum "$S3RVER_DIR/package-lock.json" | cut -d' ' -f1)
  [[ -f "$stamp" && "$(cat "$stamp")" == "$want" ]] && return 0
  # Several checkouts' test runs may start at once: one installs, the others wait.
  (
    flock -w 300 9 || { echo "timed out waiting for another npm ci" >&2; exit 1; }
    [[ -f "$stamp" && "$(cat "$stamp")" == "$want" ]] && exit 0
    (cd "$S3RVER_DIR" && npm ci --no-audit --no-fund --loglevel=error >/dev/null) || exit 1
    echo "$want" > "$stamp"
  ) 9>"/tmp/korvanta-s3rver-npm-$(id -u).lock"
}

s3rver_start() {
  command -v node >/dev/null || { echo "node is needed for the S3 test server" >&2; return 1; }
  s3rver_install
  S3RVER_LOG=$(mktemp /tmp/korvanta-s3rver-log.XXXXXX)
  # S3RVER_DATA_DIR (the run script's) keeps the objects; tests use a throwaway folder.
  # Port 0: the store binds a free port and names it once it listens (no race
  # with another process taking a port chosen beforehand).
  node "$S3RVER_DIR/start.js" 0 ${S3RVER_DATA_DIR:+"$S3RVER_DATA_DIR"} >"$S3RVER_LOG" 2>&1 &
  S3RVER_PID=$!
  S3RVER_PORT=
  for _ in $(seq 1 300); do
    S3RVER_PORT=$(sed -n 's/^s3rver on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$S3RVER_LOG")
    [[ -n "$S3RVER_PORT" ]] && break
    kill -0 "$S3RVER_PID" 2>/dev/null || break
    sleep 0.1
  done
  if [[ -z "$S3RVER_PORT" ]]; then
    echo "the S3 test server did not start:" >&2
    cat "$S3RVER_LOG" >&2
    return 1
  fi
  export R2_ACCOUNT_ENDPOINT="http://127.0.0.1:$S3RVER_PORT"
  export R2_BUCKET=korvanta
  export R2_ACCESS_KEY_ID=S3RVER
  export R2_SECRET_ACCESS_KEY=S3RVER
  export KORVANTA_TEST_S3_ENDPOINT=$R2_ACCOUNT_ENDPOINT
  export KORVANTA_TEST_S3_BUCKET=$R2_BUCKET
  export KORVANTA_TEST_S3_ACCESS_KEY_ID=$R2_ACCESS_KEY_ID
  export KORVANTA_TEST_S3_SECRET_ACCESS_KEY=$R2_SECRET_ACCESS_KEY
  echo "s3rver on 127.0.0.1:$S3RVER_PORT"
}

s3rver_stop() {
  if [[ -n "${S3RVER_PID:-}" ]]; then
    kill "$S3RVER_PID" 2>/dev/null || true
    wait "$S3RVER_PID" 2>/dev/null || true
  fi
  [[ -n "${S3RVER_LOG:-}" ]] && rm -f "$S3RVER_LOG"
  return 0
}
