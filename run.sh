#!/usr/bin/env bash
# Builds the tool when needed and starts it; it then asks for a URL.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/packages.sh
scripts/ensure-packages.sh "${build_packages[@]}"
if [ ! -f build/run/build.ninja ]; then
  cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >&2
fi
cmake --build build/run --target scrap_tool >&2
exec build/run/scrap
