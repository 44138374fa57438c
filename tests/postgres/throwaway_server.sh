#!/usr/bin/env bash
# A throwaway PostgreSQL server for the test suite, reachable only through a
# Unix socket in its own folder.
#   throwaway_server.sh start DIR   make a cluster in the empty folder DIR, start
#                                   it, print the connection text for the tests
#   throwaway_server.sh stop DIR    stop it and remove DIR
#   throwaway_server.sh crash DIR   stop it at once (pg_ctl -m immediate), as a
#                                   crash would, keeping DIR
#   throwaway_server.sh resume DIR  start it again after a crash
# THROWAWAY_OPTIONS adds server settings to start's (e.g. "-c max_connections=5").
# The server refuses to run as root, so under root the cluster belongs to the
# unprivileged user nobody. Every client connects without a password, except
# members of the role tolvane_password_login, who must give theirs: the tests
# use one to see that a password never shows. The tests care for no commit
# surviving a crash, so the server skips flushing to disk unless
# THROWAWAY_DURABLE=1 (benchmarks, whose figures must include it).
set -euo pipefail

server_bin() {
  local bin
  bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
  [[ -n $bin && -x $bin/pg_ctl ]] || { echo "throwaway_server.sh: no PostgreSQL server installed (postgresql-15)" >&2; return 1; }
  echo "$bin"
}

as_owner() {  # as_owner COMMAND...: run as the owner of the cluster
  if [[ $(id -u) == 0 ]]; then runuser -u nobody -- "$@"; else "$@"; fi
}

run_server() {  # run_server DIR BIN: start the cluster in DIR with the options it was made with
  as_owner "$2/pg_ctl" -D "$1/data" -l "$1/server.log" -w -t 60 -o "$(cat "$1/options")" start >/dev/null ||
    { echo "throwaway_server.sh: the server did not start:" >&2; cat "$1/server.log" >&2; return 1; }
}

start() {
  local dir=$1 bin
  bin=$(server_bin)
  [[ -d $dir ]] || { echo "throwaway_server.sh: no folder $dir" >&2; return 1; }
  dir=$(cd "$dir" && pwd)
  [[ $(id -u) == 0 ]] && chown nobody: "$dir"
  as_owner "$bin/initdb" -D "$dir/data" -U tolvane -E UTF8 --locale=C.UTF-8 --no-sync \
    --auth-local=trust --auth-host=reject >"$dir/initdb.log" 2>&1 ||
    { echo "throwaway_server.sh: initdb failed:" >&2; cat "$dir/initdb.log" >&2; return 1; }
  # Password logins first: the first line that matches decides.
  { echo "local all +tolvane_password_login scram-sha-256"; cat "$dir/data/pg_hba.conf"; } >"$dir/hba"
  as_owner cp "$dir/hba" "$dir/data/pg_hba.conf"
  rm "$dir/hba"
  # No TCP at all; enough connections for many nodes of several tests at once.
  local options="-c listen_addresses='' -k '$dir' -p 5432 -c max_connections=300"
  [[ ${THROWAWAY_DURABLE:-} == 1 ]] || options+=" -c fsync=off -c synchronous_commit=off -c full_page_writes=off"
  options+=" ${THROWAWAY_OPTIONS:-}"
  echo "$options" >"$dir/options"
  run_server "$dir" "$bin"
  "$bin/psql" -X -q -v ON_ERROR_STOP=1 "host=$dir port=5432 user=tolvane dbname=postgres" \
    -c "CREATE ROLE tolvane_password_login NOLOGIN" >/dev/null
  echo "host=$dir port=5432 user=tolvane"
}

stop() {
  local dir=$1 bin
  [[ -d $dir ]] || return 0
  if [[ -f $dir/data/postmaster.pid ]] && bin=$(server_bin); then
    as_owner "$bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$dir"
}

crash() {
  local bin
  bin=$(server_bin)
  as_owner "$bin/pg_ctl" -D "$1/data" -m immediate -w stop >/dev/null
}

case "${1:-}" in
  start) start "$2" ;;
  stop) stop "$2" ;;
  crash) crash "$2" ;;
  resume) run_server "$2" "$(server_bin)" ;;
  *) echo "usage: throwaway_server.sh start|stop|crash|resume DIR" >&2; exit 2 ;;
esac
