# Throwaway PostgreSQL 15 server on loopback for the tests.
# Exports KORVANTA_TEST_PG_URL (a superuser URL; tests make their own databases).
# KORVANTA_TEST_PG_OPTIONS adds server settings ("-c name=value ..."; benchmarks).
PG_BIN=/usr/lib/postgresql/15/bin

postgres_start() {
  PG_TMP=$(mktemp -d /tmp/korvanta-pg.XXXXXX)
  [[ $(id -u) -eq 0 ]] && chown postgres:postgres "$PG_TMP"
  local pwfile="$PG_TMP/pw"
  as_service_user bash -c "echo korvanta-test > '$pwfile'"
  as_service_user "$PG_BIN/initdb" -D "$PG_TMP/data" -U korvanta --pwfile="$pwfile" \
    --auth-local=trust --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 >/dev/null
  # A server time zone far from UTC proves that date-times do not depend on it.
  # Another port when the one found free was taken meanwhile (by a parallel run).
  local attempt
  for attempt in 1 2 3; do
    PG_PORT=$(free_port)
    as_service_user "$PG_BIN/pg_ctl" -D "$PG_TMP/data" -l "$PG_TMP/log" -w -t 60 \
      -o "-c listen_addresses=127.0.0.1 -c port=$PG_PORT -c unix_socket_directories=$PG_TMP -c timezone=Asia/Kolkata -c max_connections=200 -c fsync=off ${KORVANTA_TEST_PG_OPTIONS:-}" \
      start >/dev/null && break
    ((attempt < 3)) || return 1
  done
  export KORVANTA_TEST_PG_URL="postgres://korvanta:korvanta-test@127.0.0.1:$PG_PORT/postgres"
  export KORVANTA_TEST_PG_PORT=$PG_PORT
  echo "PostgreSQL on 127.0.0.1:$PG_PORT"
}

postgres_stop() {
  [[ -n "${PG_TMP:-}" && -d "$PG_TMP/data" ]] || return 0
  as_service_user "$PG_BIN/pg_ctl" -D "$PG_TMP/data" -m immediate stop >/dev/null 2>&1 || true
  rm -rf "$PG_TMP"
}
