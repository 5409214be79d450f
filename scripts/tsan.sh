#!/usr/bin/env bash
# Builds the tsan preset (ThreadSanitizer) and runs the tests that drive many threads: the page
# fetch client, the key-service client and cache, the token store and process log, the database
# pool, the HTTP server, parsed documents on many threads, the tests' own fake servers, and the
# end-to-end tests, whose service child runs instrumented too. Every instrumented process writes
# its race reports under build/tsan/tsan-reports/; the run fails when a test fails or any report
# was written.
#   scripts/tsan.sh [extra ctest arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
build="$PWD/build/tsan"
reports="$build/tsan-reports"

cmake --preset tsan >/dev/null
cmake --build --preset tsan

suites=(
  FetchTest                                             # page fetch client
  KeyServiceTest HttpClient GuestKeyPairGetConfigured   # pivot and key service client
  MdbConcurrencyTest AppApisConcurrency                 # token store, key cache, process log
  OpenEngine DbTest DbFaultTest                         # database pool
  Answers Http1 ListenAndServe TlsFiles ProcessTest H2  # HTTP server
  DocumentThreads                                       # parsed documents
  HttpTestServer                                        # the tests' fake servers
  Frame FixedMode FixedModeDeadDatabase TlsMode         # end to end
  TokenMode PivotDown LocalKeyPair SealCredentials
  ScrapeItemRouteTest ScrapeSolutionTypeRouteTest ScrapeBatchRouteTest ScrapeItemToolTest
  ScrapeCorpusTest JsonCorpusTest Faults HostileHttp SlowHeads
)
regex="^($(IFS='|'; echo "${suites[*]}"))\\."

rm -rf "$reports"
mkdir -p "$reports"
# A child killed by its test never reaches exit, so reports go to files, one per process.
export TSAN_OPTIONS="log_path=$reports/race second_deadlock_stack=1 history_size=4${TSAN_OPTIONS:+ $TSAN_OPTIONS}"
status=0
(cd "$build" && ctest -R "$regex" --output-on-failure -j "$(nproc)" --timeout 1200 "$@") || status=$?

shopt -s nullglob
found=("$reports"/race.*)
if [ ${#found[@]} -gt 0 ]; then
  echo "ThreadSanitizer reports (${#found[@]} processes):"
  for f in "${found[@]}"; do
    echo "== $f"
    grep -E '^(WARNING: ThreadSanitizer|SUMMARY: ThreadSanitizer)' "$f" || true
  done
  status=1
fi
exit "$status"
