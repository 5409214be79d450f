#!/usr/bin/env bash
# Installs every Debian package the build, the service and the tests need. Safe to run again.
set -euo pipefail
packages=(
  build-essential cmake ninja-build ccache pkg-config git clang clang-format libclang-rt-14-dev
  clang-16 libclang-rt-16-dev
  libboost1.81-dev libboost-json1.81-dev libboost-stacktrace1.81-dev
  libfmt-dev libssl-dev openssl libre2-dev libcurl4-openssl-dev libmodest-dev
  libmariadb-dev mariadb-server mariadb-client libsodium-dev libnghttp2-dev zlib1g-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  nghttp2-client curl wrk python3
  python3-lxml python3-cssselect python3-bs4 python3-soupsieve python3-html5-parser
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
