#!/usr/bin/env bash
# Installs what is missing, builds the debug preset (ASan + UBSan) and runs the whole test suite,
# then the fuzz smoke runs (libFuzzer, 30 s per target) and the ThreadSanitizer run of the
# concurrency tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset debug
cmake --build --preset debug
ctest --preset debug
bash scripts/fuzz-smoke.sh "${FUZZ_SECONDS:-30}"
bash scripts/tsan.sh
