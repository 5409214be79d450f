#!/usr/bin/env bash
# Builds the service, starts its private demo database and runs it from the repository root with
# the shipped conf/ (plain HTTP on 127.0.0.1:8080).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release
bash scripts/demo-db.sh start
exec build/release/src/velmor-scraper
