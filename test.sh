#!/usr/bin/env bash
# Builds and runs every test: the release build, then the same suite under AddressSanitizer
# and UndefinedBehaviorSanitizer. Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")"
scripts/ensure-packages.sh cmake ninja-build g++ clang libgtest-dev libgmock-dev \
  libbenchmark-dev libclang-rt-14-dev libxml2-dev pkg-config nginx openssl libssl3 \
  ca-certificates python3 curl util-linux groff-base binutils

jobs=$(nproc)
for preset in release asan; do
  echo "== $preset build" >&2
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset tests" >&2
  ctest --preset "$preset" -j "$jobs"
done
