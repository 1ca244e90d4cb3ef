# The local PostgreSQL of the run script (sourced, after lib.sh).
# local_db_start: creates the database folder on first use, starts the server
# when it is not running and exports DATABASE_URL; local_db_stop stops a
# server that local_db_start started. Nothing of it lands in the repository.
# The database lives in $LOCAL_DATA_DIR/pg; LOCAL_DATA_DIR, when unset, is the
# user's data folder's korvanta/ (set here, for the other local services).
LOCAL_DB_BIN=/usr/lib/postgresql/15/bin

local_db_start() {
  if [[ -z "${LOCAL_DATA_DIR:-}" ]]; then
    if [[ $(id -u) -eq 0 ]]; then
      # PostgreSQL refuses to run as root and the postgres user cannot enter
      # root's home, so root's local database lives in the system data folder.
      LOCAL_DATA_DIR=/var/lib/korvanta
    else
      LOCAL_DATA_DIR=${XDG_DATA_HOME:-$HOME/.local/share}/korvanta
    fi
  fi
  LOCAL_DB_HOME=$LOCAL_DATA_DIR/pg
  local data=$LOCAL_DB_HOME/data
  mkdir -p "$LOCAL_DB_HOME"
  chmod 700 "$LOCAL_DB_HOME"
  if [[ $(id -u) -eq 0 ]]; then chown postgres:postgres "$LOCAL_DB_HOME"; fi

  if [[ ! -f "$data/PG_VERSION" ]]; then
    echo "Creating the local database in $LOCAL_DB_HOME"
    # A random password, kept only in the database folder (mode 600).
    as_service_user bash -c 'umask 077; head -c 24 /dev/urandom | base64 | tr -d "/+=" > "$1/password"' _ "$LOCAL_DB_HOME"
    as_service_user "$LOCAL_DB_BIN/initdb" -D "$data" -U korvanta --pwfile="$LOCAL_DB_HOME/password" \
      --auth-local=scram-sha-256 --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 >/dev/null
    as_service_user bash -c 'echo "$2" > "$1/port"' _ "$LOCAL_DB_HOME" "$(free_port)"
  fi
  local port password
  port=$(as_service_user cat "$LOCAL_DB_HOME/port")
  LOCAL_DB_STARTED=0
  if ! as_service_user "$LOCAL_DB_BIN/pg_ctl" -D "$data" status >/dev/null 2>&1; then
    # The port kept from an earlier run may be another program's now: then
    # another free one is kept instead.
    local attempt
    for attempt in 1 2 3; do
      as_service_user "$LOCAL_DB_BIN/pg_ctl" -D "$data" -l "$LOCAL_DB_HOME/log" -w -t 60 \
        -o "-c listen_addresses=127.0.0.1 -c port=$port -c unix_socket_directories=$LOCAL_DB_HOME" start >/dev/null && break
      ((attempt < 3)) || return 1
      port=$(free_port)
      as_service_user bash -c 'echo "$2" > "$1/port"' _ "$LOCAL_DB_HOME" "$port"
    done
    LOCAL_DB_STARTED=1
  fi
  echo "PostgreSQL on 127.0.0.1:$port (data in $data)"
  password=$(as_service_user cat "$LOCAL_DB_HOME/password")
  if ! PGPASSWORD=$password psql -h 127.0.0.1 -p "$port" -U korvanta -d postgres -tAc \
      "SELECT 1 FROM pg_database WHERE datname = 'korvanta'" | grep -q 1; then
    PGPASSWORD=$password createdb -h 127.0.0.1 -p "$port" -U korvanta korvanta
  fi
  # The URL lives only in this process's environment.
  export DATABASE_URL="postgres://korvanta:$password@127.0.0.1:$port/korvanta"
}

local_db_stop() {
  if [[ "${LOCAL_DB_STARTED:-0}" == 1 ]]; then
    as_service_user "$LOCAL_DB_BIN/pg_ctl" -D "$LOCAL_DB_HOME/data" -m fast stop >/dev/null 2>&1 || true
  fi
}
