#!/usr/bin/env bash
# Load, soak and slow-header runs against a locally built service, loopback only.
#
#   bench/load/run.sh load  [load.py options]   200 connections, 60 s, mixed routes
#   bench/load/run.sh soak  [load.py options]   1 min warm-up, then 10 min with VmRSS tracked
#   bench/load/run.sh loris [load.py options]   5,000 slow request heads beside normal requests
#
# Builds velmor-scraper optimised in build/load (or uses $VELMOR_BINARY), starts a private MariaDB
# from the tests' fixture script for the run and stops it afterwards. Reports land in
# build/load/reports/.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
MODE="${1:-load}"
shift || true
BUILD="$ROOT/build/load"

if [ -z "${VELMOR_BINARY:-}" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DVELMOR_BUILD_TESTS=OFF >/dev/null
  cmake --build "$BUILD" --target velmor-scraper >/dev/null
  VELMOR_BINARY="$BUILD/src/velmor-scraper"
fi

DB_DIR="$(mktemp -d /tmp/velmor-load-db-XXXXXX)"
FIXTURE="$ROOT/tests/support/mariadb/mariadb_fixture.sh"
cleanup() {
  bash "$FIXTURE" stop "$DB_DIR" || true
  rm -rf "$DB_DIR"
}
trap cleanup EXIT
bash "$FIXTURE" start "$DB_DIR" "$DB_DIR/port.txt"
DB_PORT="$(cat "$DB_DIR/port.txt")"

mkdir -p "$BUILD/reports"
REPORT="$BUILD/reports/$MODE-$(date +%Y%m%d-%H%M%S).json"
case "$MODE" in
  load) set -- --duration 60 "$@" ;;
  soak) set -- --warmup 60 --duration 600 --rss-every 5 "$@" ;;
  loris) set -- --duration 60 --conns 8 --loris 5000 "$@" ;;
  *) echo "unknown mode $MODE (load, soak, loris)" >&2; exit 2 ;;
esac
python3 "$ROOT/bench/load/load.py" --binary "$VELMOR_BINARY" --db-port "$DB_PORT" \
  --mode "$MODE" --out "$REPORT" "$@"
