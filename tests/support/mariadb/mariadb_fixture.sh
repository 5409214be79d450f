#!/usr/bin/env bash
# A private MariaDB server for the tests, in a directory of its own on a loopback port. The
# system-wide service and its configuration files are never touched (--no-defaults everywhere).
#
#   mariadb_fixture.sh start DIR PORTFILE  fresh data copied from the seeded template, a free port;
#                                          writes the port to PORTFILE and DIR/port
#   mariadb_fixture.sh stop DIR            stops the server (also one left by an aborted run) and
#                                          removes its data; the template stays
#   mariadb_fixture.sh halt DIR            stops the server but keeps its data and port
#   mariadb_fixture.sh resume DIR          starts a halted server again on the same port
#
# The template (initialised and seeded once, then copied for every fresh start) lives in
# $VELMOR_MARIADB_TEMPLATE, by default DIR/template. It is rebuilt when the server version or this
# script changes.
set -euo pipefail

readonly SELF="$(readlink -f "${BASH_SOURCE[0]}")"
readonly TEST_USER=velmor
readonly TEST_PASSWORD='Velm0r-Test-Pw'

die() {
  echo "mariadb_fixture: $*" >&2
  exit 1
}

# Unix socket paths are limited to 107 bytes; a deep build tree gets a socket in /tmp instead.
socket_path() {
  local dir="$1"
  if [ "${#dir}" -lt 90 ]; then
    echo "$dir/sock"
  else
    echo "/tmp/velmor-mariadb-$(printf '%s' "$dir" | md5sum | cut -c1-16).sock"
  fi
}

run_as_args() {
  # mariadbd refuses to run as root unless told to.
  if [ "$(id -u)" -eq 0 ]; then echo "--user=root"; fi
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

# True when PID is a mariadbd serving the data directory DATA (a recycled pid is left alone).
is_our_server() {
  local pid="$1" data="$2"
  [ -r "/proc/$pid/cmdline" ] || return 1
  tr '\0' '\n' <"/proc/$pid/cmdline" | grep -qxF -- "--datadir=$data"
}

# Stops the server of DIR: TERM, then KILL after 30 s. DIR/pid is written once the server
# answers; the server's own pid file covers a start that was cut short before that.
stop_server() {
  local dir="$1" data="$2" pidfile
  for pidfile in "$dir/pid" "$dir/mariadbd.pid"; do
    stop_pid_in "$pidfile" "$data"
  done
}

stop_pid_in() {
  local pidfile="$1" data="$2"
  [ -f "$pidfile" ] || return 0
  local pid
  pid="$(cat "$pidfile" 2>/dev/null || true)"
  if [ -n "$pid" ] && is_our_server "$pid" "$data"; then
    kill -TERM "$pid" 2>/dev/null || true
    local i
    for ((i = 0; i < 300; i++)); do
      is_our_server "$pid" "$data" || break
      sleep 0.1
    done
    if is_our_server "$pid" "$data"; then
      kill -KILL "$pid" 2>/dev/null || true
      for ((i = 0; i < 50; i++)); do
        is_our_server "$pid" "$data" || break
        sleep 0.1
      done
    fi
  fi
  rm -f "$pidfile"
}

# Starts mariadbd on DATA in the background; networking only when PORT is given.
launch() {
  local dir="$1" data="$2" port="$3"
  local sock
  sock="$(socket_path "$dir")"
  rm -f "$sock"
  local net=(--skip-networking)
  if [ -n "$port" ]; then net=(--port="$port" --bind-address=127.0.0.1); fi
  local tls=()
  if [ -f "$dir/tls/cert.pem" ]; then
    tls=(--ssl-cert="$dir/tls/cert.pem" --ssl-key="$dir/tls/key.pem")
  fi
  # Detached from the caller's session and output, so ctest does not wait on its pipes.
  setsid mariadbd --no-defaults --datadir="$data" "${net[@]}" "${tls[@]}" --socket="$sock" \
    --pid-file="$dir/mariadbd.pid" $(run_as_args) --log-error="$dir/err.log" --skip-log-bin \
    --skip-name-resolve --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
    --innodb-buffer-pool-size=64M --innodb-log-file-size=8M --innodb-flush-log-at-trx-commit=2 \
    --max-connections=1000 </dev/null >>"$dir/console.log" 2>&1 &
  local pid=$!
  local i
  for ((i = 0; i < 600; i++)); do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid" 2>/dev/null || true
      return 1
    fi
    if mariadb-admin --no-defaults --socket="$sock" -uroot ping >/dev/null 2>&1; then
      echo "$pid" >"$dir/pid"
      return 0
    fi
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  return 1
}

seed_sql() {
  cat <<SQL
CREATE DATABASE velmor_test CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
CREATE DATABASE velmor_empty CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
CREATE USER '$TEST_USER'@'127.0.0.1' IDENTIFIED BY '$TEST_PASSWORD';
CREATE USER '$TEST_USER'@'localhost' IDENTIFIED BY '$TEST_PASSWORD';
GRANT ALL PRIVILEGES ON velmor_test.* TO '$TEST_USER'@'127.0.0.1', '$TEST_USER'@'localhost';
GRANT ALL PRIVILEGES ON velmor_empty.* TO '$TEST_USER'@'127.0.0.1', '$TEST_USER'@'localhost';
USE velmor_test;
CREATE TABLE pro_app_api (id BIGINT NOT NULL PRIMARY KEY, api_uri VARCHAR(255) NOT NULL);
CREATE TABLE pro_app_perm (id BIGINT NOT NULL PRIMARY KEY);
CREATE TABLE pro_app_perm_bd (app_perm_id BIGINT NOT NULL, app_api_id BIGINT NOT NULL);
CREATE TABLE pro_member_app (id BIGINT NOT NULL PRIMARY KEY, sso_sub_id BIGINT NOT NULL,
                             app_perm_id BIGINT NOT NULL);
INSERT INTO pro_app_api (id, api_uri) VALUES
  (1, '/item-url-scrap'), (2, '/solution-type-get'), (3, '/product-page-get'),
  (4, '/gate-token-test'), (5, '/gate-token-get');
INSERT INTO pro_app_perm (id) VALUES (1), (2), (3);
-- 17 may call four routes; 18 holds two bodies granting the same route; 19 holds none.
INSERT INTO pro_member_app (id, sso_sub_id, app_perm_id) VALUES (1, 17, 1), (2, 18, 2), (3, 19, 3);
INSERT INTO pro_app_perm_bd (app_perm_id, app_api_id) VALUES
  (1, 1), (1, 2), (1, 3), (1, 4), (2, 1), (2, 1);
SQL
}

template_stamp() {
  { mariadbd --version; md5sum <"$SELF"; } | md5sum | cut -d' ' -f1
}

# Builds the seeded template once; concurrent builds of the same tree wait for each other.
ensure_template() {
  local template="$1"
  local stamp
  stamp="$(template_stamp)"
  mkdir -p "$(dirname "$template")"
  exec 9>"$template.lock"
  flock 9
  if [ -f "$template/stamp" ] && [ "$(cat "$template/stamp")" = "$stamp" ]; then
    exec 9>&-
    return 0
  fi
  local work="$template.build.$$"
  rm -rf "$work" "$template"
  mkdir -p "$work"
  if ! mariadb-install-db --no-defaults --datadir="$work/data" $(run_as_args) \
    --auth-root-authentication-method=normal --skip-test-db --innodb-log-file-size=8M \
    >"$work/install.log" 2>&1; then
    cat "$work/install.log" >&2
    die "mariadb-install-db failed"
  fi
  if ! launch "$work" "$work/data" ""; then
    tail -n 30 "$work/err.log" >&2 || true
    die "the seeding server did not start"
  fi
  local sock
  sock="$(socket_path "$work")"
  if ! seed_sql | mariadb --no-defaults --socket="$sock" -uroot; then
    stop_server "$work" "$work/data"
    die "seeding failed"
  fi
  mariadb-admin --no-defaults --socket="$sock" -uroot shutdown >/dev/null 2>&1 || true
  stop_server "$work" "$work/data"
  rm -f "$sock"
  mkdir -p "$template"
  mv "$work/data" "$template/data"
  # A self-signed certificate, so that the client's TLS modes can be tried against the server.
  mkdir -p "$template/tls"
  if ! openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=velmor-test-mariadb" \
    -keyout "$template/tls/key.pem" -out "$template/tls/cert.pem" >"$work/openssl.log" 2>&1; then
    cat "$work/openssl.log" >&2
    die "making the test certificate failed"
  fi
  echo "$stamp" >"$template/stamp"
  rm -rf "$work"
  exec 9>&-
}

start_on_port() {
  local dir="$1" port="$2"
  launch "$dir" "$dir/data" "$port"
}

# Servers that tests started for themselves under DIR (see mariadb_env.hpp).
stop_private_servers() {
  local dir="$1" sub
  for sub in "$dir"/private-*; do
    [ -d "$sub" ] || continue
    stop_server "$sub" "$sub/data"
    rm -f "$(socket_path "$sub")"
    rm -rf "$sub"
  done
}

cmd_start() {
  local dir portfile
  dir="$(mkdir -p "$1" && cd "$1" && pwd)"
  portfile="$2"
  local template="${VELMOR_MARIADB_TEMPLATE:-$dir/template}"
  stop_server "$dir" "$dir/data"
  stop_private_servers "$dir"
  ensure_template "$template"
  rm -rf "$dir/data" "$dir/port" "$dir/err.log" "$dir/console.log"
  rm -rf "$dir/tls"
  cp -a "$template/data" "$dir/data"
  cp -a "$template/tls" "$dir/tls"
  echo "$SELF" >"$dir/script"
  local attempt port
  # A port picked free can be taken before the server binds it: try a few.
  for ((attempt = 0; attempt < 5; attempt++)); do
    port="$(free_port)"
    if start_on_port "$dir" "$port"; then
      echo "$port" >"$dir/port"
      if [ "$portfile" != "$dir/port" ]; then echo "$port" >"$portfile"; fi
      return 0
    fi
  done
  tail -n 30 "$dir/err.log" >&2 || true
  die "the server did not start in $dir"
}

cmd_stop() {
  local dir="$1"
  [ -d "$dir" ] || return 0
  dir="$(cd "$dir" && pwd)"
  stop_private_servers "$dir"
  stop_server "$dir" "$dir/data"
  rm -rf "$dir/data" "$dir/tls"
  rm -f "$(socket_path "$dir")" "$dir/port"
}

cmd_halt() {
  local dir
  dir="$(cd "$1" && pwd)"
  stop_server "$dir" "$dir/data"
}

cmd_resume() {
  local dir
  dir="$(cd "$1" && pwd)"
  [ -f "$dir/port" ] || die "no port recorded in $dir"
  stop_server "$dir" "$dir/data"
  if ! start_on_port "$dir" "$(cat "$dir/port")"; then
    tail -n 30 "$dir/err.log" >&2 || true
    die "the server did not start again in $dir"
  fi
}

case "${1:-}" in
  start)
    [ $# -eq 3 ] || die "usage: $0 start DIR PORTFILE"
    cmd_start "$2" "$3"
    ;;
  stop)
    [ $# -eq 2 ] || die "usage: $0 stop DIR"
    cmd_stop "$2"
    ;;
  halt)
    [ $# -eq 2 ] || die "usage: $0 halt DIR"
    cmd_halt "$2"
    ;;
  resume)
    [ $# -eq 2 ] || die "usage: $0 resume DIR"
    cmd_resume "$2"
    ;;
  *)
    die "usage: $0 start DIR PORTFILE | stop DIR | halt DIR | resume DIR"
    ;;
esac
