#!/usr/bin/env bash
# The page step's speed beside the peer extractors: one run, every program pinned to the same
# core, one table.
#
# usage: scripts/bench-extract.sh [ITERS]
#
# Builds extract_bench in the "bench" preset (build/bench) and runs the peers' run-all.sh with it
# as one more peer, over the saved-page corpus beside the tree.
#
# Environment:
#   CORPUS=DIR      pages with their configs.jsonl (default ../shared/corpus/pages)
#   PEERS=DIR       the peer programs (default ../shared/bench/peers)
#   EMAILS=scan     e-mail matching of the peers: scan, regex, or both (two tables); ours always
#                   uses its one regular expression
#   BREAKDOWN=1     also print extract_bench's own breakdown (parse, selectors, text, e-mails,
#                   JSON-LD, hashing), pinned to the same core
#   BENCH_BIN=FILE  an extract_bench already built (skips the build)
#   CORE, REPEAT, WARMUP, CHECK   passed on to run-all.sh
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
corpus="${CORPUS:-$root/../shared/corpus/pages}"
peers="${PEERS:-$root/../shared/bench/peers}"
iters="${1:-3}"
emails="${EMAILS:-scan}"
core="${CORE:-0}"

if [[ ! -f "$corpus/configs.jsonl" ]]; then
  echo "bench-extract: no corpus at $corpus (set CORPUS)" >&2
  exit 1
fi
if [[ ! -f "$peers/run-all.sh" ]]; then
  echo "bench-extract: no peer programs at $peers (set PEERS)" >&2
  exit 1
fi

# The peers' tool chains (Debian's Python packages; cheerio comes from npm inside run-all.sh).
bash "$root/scripts/setup.sh" >/dev/null

bench="${BENCH_BIN:-}"
if [[ -z "$bench" ]]; then
  cd "$root"
  cmake --preset bench >/dev/null
  cmake --build --preset bench --target extract_bench >/dev/null
  bench="$root/build/bench/bench/extract_bench"
fi

case "$emails" in
  both) modes=(scan regex) ;;
  scan | regex) modes=("$emails") ;;
  *)
    echo "bench-extract: EMAILS must be scan, regex or both" >&2
    exit 2
    ;;
esac

for mode in "${modes[@]}"; do
  echo "== peers' e-mail matching: $mode"
  EMAILS="$mode" CORE="$core" EXTRA_PEERS="velmor page step (Modest + RE2)|$bench" \
    bash "$peers/run-all.sh" "$corpus" "$corpus/configs.jsonl" "$iters"
  echo
done

if [[ "${BREAKDOWN:-}" == 1 ]]; then
  echo "== breakdown of the page step (one corpus pass per iteration)"
  VELMOR_CORPUS_DIR="$corpus" taskset -c "$core" "$bench" --benchmark_min_time=1
fi
