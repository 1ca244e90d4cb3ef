# Shared shell helpers for the run and test scripts (sourced).

# A TCP port on 127.0.0.1 that nothing listens on right now.
# A loopback port nobody listens on, below the kernel's range of ephemeral ports
# (32768-60999 on Debian), so that no outgoing connection takes it before the
# service binds it.
free_port() {
  local port
  for _ in $(seq 1 200); do
    port=$(( (RANDOM % 12000) + 20000 ))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  echo "no free port found" >&2
  return 1
}

# Waits until a TCP port on 127.0.0.1 accepts connections (or fails after $2 seconds).
wait_for_port() {
  local port=$1 seconds=${2:-30}
  for _ in $(seq 1 $((seconds * 10))); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "nothing listens on 127.0.0.1:$port after ${seconds}s" >&2
  return 1
}

# Runs a command as the unprivileged owner of the service folders: PostgreSQL
# refuses to run as root, so root runs it as the 'postgres' user.
as_service_user() {
  if [[ $(id -u) -eq 0 ]]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}
