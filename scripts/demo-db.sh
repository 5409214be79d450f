#!/usr/bin/env bash
# Starts (or reuses) a private MariaDB for the local service: data under build/demo-db, loopback
# port 33061, the database velmor_demo with the four permission tables. Never touches the
# system-wide server. Usage: scripts/demo-db.sh [start|stop]
set -euo pipefail
cd "$(dirname "$0")/.."
dir="$PWD/build/demo-db"
port=33061
sock="$dir/sock"
case "${1:-start}" in
  stop)
    [ -f "$dir/pid" ] && kill "$(cat "$dir/pid")" 2>/dev/null || true
    exit 0 ;;
  start) ;;
  *) echo "usage: $0 [start|stop]" >&2; exit 2 ;;
esac
if mariadb-admin --no-defaults --socket="$sock" -uroot ping >/dev/null 2>&1; then
  exit 0
fi
mkdir -p "$dir"
if [ ! -d "$dir/data/mysql" ]; then
  mariadb-install-db --no-defaults --datadir="$dir/data" --user=root \
    --auth-root-authentication-method=normal >"$dir/install.log" 2>&1
fi
mariadbd --no-defaults --datadir="$dir/data" --port="$port" --bind-address=127.0.0.1 \
  --socket="$sock" --pid-file="$dir/pid" --user=root --log-error="$dir/err.log" \
  --skip-log-bin --skip-name-resolve </dev/null >/dev/null 2>&1 &
for _ in $(seq 1 100); do
  mariadb-admin --no-defaults --socket="$sock" -uroot ping >/dev/null 2>&1 && break
  sleep 0.2
done
mariadb --no-defaults --socket="$sock" -uroot <<'SQL'
CREATE DATABASE IF NOT EXISTS velmor_demo;
CREATE USER IF NOT EXISTS 'velmor'@'127.0.0.1' IDENTIFIED BY 'velmor-local';
CREATE USER IF NOT EXISTS 'velmor'@'localhost' IDENTIFIED BY 'velmor-local';
GRANT SELECT ON velmor_demo.* TO 'velmor'@'127.0.0.1';
GRANT SELECT ON velmor_demo.* TO 'velmor'@'localhost';
USE velmor_demo;
CREATE TABLE IF NOT EXISTS pro_member_app (id BIGINT PRIMARY KEY, sso_sub_id BIGINT, app_perm_id BIGINT);
CREATE TABLE IF NOT EXISTS pro_app_perm (id BIGINT PRIMARY KEY);
CREATE TABLE IF NOT EXISTS pro_app_perm_bd (app_perm_id BIGINT, app_api_id BIGINT);
CREATE TABLE IF NOT EXISTS pro_app_api (id BIGINT PRIMARY KEY, api_uri VARCHAR(255));
INSERT IGNORE INTO pro_app_perm VALUES (1);
INSERT IGNORE INTO pro_member_app VALUES (1, 17, 1);
INSERT IGNORE INTO pro_app_api VALUES (1, '/item-url-scrap'), (2, '/solution-type-get'),
  (3, '/product-page-get'), (4, '/gate-token-test');
DELETE FROM pro_app_perm_bd;
INSERT INTO pro_app_perm_bd VALUES (1, 1), (1, 2), (1, 3), (1, 4);
SQL
