#!/usr/bin/env bash
# The HTTP front against the anchor, side by side in one run: h2load --h1 at 64 connections on
# the 800 path (empty body on /gate-token-get) and on a gate refusal (unknown token), the servers
# pinned to two cores, then resident memory per idle keep-alive connection.
# Usage: bench/http/run.sh [ANCHOR_BINARY]   (loopback only; bounded request counts)
set -euo pipefail
ulimit -n 65536 2>/dev/null || true
cd "$(dirname "$0")/../.."
anchor=${1:-}
requests=${REQUESTS:-200000}
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
cmake --preset release >/dev/null && cmake --build --preset release >/dev/null
mkdir -p "$work/conf"
printf '{"ConfSelect":"bench","ConfPostFix":".json"}' >"$work/conf/config_select.json"
cat >"$work/conf/bench.json" <<'JSON'
[{"Key":"RestOn","Value":"Yes"},{"Key":"RestConnect","Value":"127.0.0.1:18090"},
 {"Key":"DbType","Value":"mysql"},{"Key":"IsYDBFixed","Value":"No"}]
JSON
(cd "$work" && exec taskset -c 0,1 "$OLDPWD/build/release/src/velmor-scraper" >"$work/out" 2>"$work/err") &
svc=$!
if [ -n "$anchor" ]; then
  taskset -c 0,1 "$anchor" 127.0.0.1:18091 >"$work/anchor.out" 2>"$work/anchor.err" &
  anc=$!
fi
sleep 1
printf '{}' >"$work/b.json"
load() {  # name url [body file]; without a body file the request is a GET with an empty body
  echo "== $1"
  local data=()
  [ -n "${3:-}" ] && data=(-d "$3")
  taskset -c 4-7 h2load --h1 -n "$requests" -c 64 -t 2 --log-file="$work/log" "${data[@]}" "$2" |
    grep -E 'finished in|requests:|status codes'
  # Per-request log: start time, status, duration in microseconds.
  sort -n -k3 "$work/log" | awk '{d[NR]=$3} END {printf "latency p50=%dus p99=%dus\n", d[int(NR*0.5)], d[int(NR*0.99)]}'
}
load "service 800 (/gate-token-get, empty body)" http://127.0.0.1:18090/gate-token-get
load "service 505 (gate refusal)" http://127.0.0.1:18090/nope "$work/b.json"
if [ -n "$anchor" ]; then
  load "anchor 800" http://127.0.0.1:18091/gate-token-get
  load "anchor 709" http://127.0.0.1:18091/nope "$work/b.json"
fi
echo "== idle keep-alive connections (1000)"
echo -n "service: "; python3 bench/http/idle_conns.py 127.0.0.1 18090 "$svc" 1000
if [ -n "$anchor" ]; then echo -n "anchor:  "; python3 bench/http/idle_conns.py 127.0.0.1 18091 "$anc" 1000; fi
