#!/usr/bin/env bash
# Builds the fuzz preset (clang, libFuzzer, ASan + UBSan) and runs every fuzz target over its
# seed corpus for SECONDS each (default 30), as many at once as there are cores. Exits non-zero
# when a target finds a crash, a leak, a time-out or runs out of memory; the finding is kept under
# build/fuzz/findings/<target>/ and named in the output.
#   scripts/fuzz-smoke.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
shift || true
root="$PWD"
build="$root/build/fuzz"

# clang 14 cannot compile std::source_location against GCC 12's standard library (it lacks
# __builtin_source_location); clang 15 and later can.
pick_clang() {
  for v in 16 17 18 15; do
    if command -v "clang++-$v" >/dev/null && command -v "clang-$v" >/dev/null; then
      echo "clang-$v clang++-$v"
      return
    fi
  done
  echo "clang clang++"
}
read -r cc cxx < <(pick_clang)
cmake --preset fuzz -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build --preset fuzz

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for exe in "$build"/fuzz/fuzz_*; do
    [ -x "$exe" ] && targets+=("${exe##*/fuzz_}")
  done
fi

# Known faults of third-party libraries are stepped over (fuzz/asan.supp says which); frames are
# named when a symbolizer is there.
export ASAN_OPTIONS="suppressions=$root/fuzz/asan.supp${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
if command -v llvm-symbolizer >/dev/null; then
  export ASAN_SYMBOLIZER_PATH="${ASAN_SYMBOLIZER_PATH:-$(command -v llvm-symbolizer)}"
fi

# Inputs libFuzzer finds go into a working corpus under the build tree; the committed seeds stay
# as they are.
run_one() {
  local t="$1"
  local corpus="$build/corpus/$t" findings="$build/findings/$t"
  mkdir -p "$corpus" "$findings"
  if [ -d "$root/fuzz/corpus/$t" ]; then
    cp -n "$root/fuzz/corpus/$t"/* "$corpus"/ 2>/dev/null || true
  fi
  local dict=()
  [ -f "$root/fuzz/$t.dict" ] && dict=(-dict="$root/fuzz/$t.dict")
  # A fixed seed makes the smoke run repeatable: the same binary explores the same inputs in the
  # same order (FUZZ_SEED=0 asks libFuzzer for a random one, as the long runs do).
  "$build/fuzz/fuzz_$t" -seed="${FUZZ_SEED:-1}" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=60 \
    -print_final_stats=1 -artifact_prefix="$findings/" "${dict[@]}" "$corpus" \
    >"$build/findings/$t.log" 2>&1
}

slots="$(nproc)"
declare -A pids=()
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$slots" ]; do wait -n || true; done
  run_one "$t" &
  pids[$t]=$!
done

failed=0
for t in "${targets[@]}"; do
  if wait "${pids[$t]}"; then
    stats="$(grep -E '^(#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units)' \
      "$build/findings/$t.log" | tr '\n' ' ')"
    echo "fuzz $t: ok $stats"
  else
    failed=1
    echo "fuzz $t: FAILED (log $build/findings/$t.log)"
    grep -E '^(==[0-9]+==ERROR|SUMMARY|broken property|detail:|artifact_prefix|Test unit written)' \
      "$build/findings/$t.log" | head -20 || true
  fi
done
exit "$failed"
