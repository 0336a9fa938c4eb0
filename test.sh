#!/usr/bin/env bash
# Builds and runs every test: the release build, then the same suite under AddressSanitizer
# and UndefinedBehaviorSanitizer. Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/packages.sh
scripts/ensure-packages.sh "${test_packages[@]}"

# configure PRESET: quiet, but for its notices (the saved pages' folder missing, a library not
# found); the whole output when it fails.
configure() {
  local log
  if ! log=$(cmake --preset "$1" 2>&1); then
    printf '%s\n' "$log" >&2
    return 1
  fi
  grep -E '^-- (No saved pages|.* not found:)' <<<"$log" >&2 || true
}

# The saved pages' folder of a build (its SCRAP_CORPUS_DIR).
corpus_of() { sed -n 's/^SCRAP_CORPUS_DIR:PATH=//p' "build/$1/CMakeCache.txt"; }

jobs=$(nproc)
for preset in release asan; do
  echo "== $preset build" >&2
  configure "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset tests" >&2
  if [[ $preset == release && ! -d $(corpus_of release) ]]; then
    # Without the saved pages the benchmark runs are not registered at all, and the tests that
    # read the pages skip (ctest lists them at the end).
    registered=$(ctest --preset release -N -L bench)
    unregistered=()
    for program in build/release/bench/*_bench; do
      name=$(basename "$program")
      grep -q " $name\$" <<<"$registered" || unregistered+=("$name")
    done
    echo "test.sh: no saved pages: not run: ${unregistered[*]:-nothing}; skipped: the tests" \
      "that read them, listed below as Skipped" >&2
  fi
  ctest --preset "$preset" -j "$jobs"
done

# Fuzzing: each target for 60 seconds over its seeds and saved crash inputs, all at once. New
# inputs go to a temporary directory, never into the tree. Any crash, leak, timeout or
# runaway memory use fails the script.
echo "== fuzz" >&2
configure fuzz
cmake --build --preset fuzz -j "$jobs"
# The saved pages: the folder the fuzz build was configured with (SCRAP_CORPUS_DIR).
corpus=$(corpus_of fuzz)
[[ -d "$corpus" ]] || echo "test.sh: no saved pages: fuzz html and reader start from their own seeds only" >&2
fuzz_work=$(mktemp -d)
trap 'rm -rf "$fuzz_work"' EXIT
declare -A fuzz_pids
for target in build/fuzz/fuzz/*_fuzz; do
  name=$(basename "$target" _fuzz)
  inputs=("fuzz/corpus/$name")
  [[ -d "fuzz/crashes/$name" ]] && inputs+=("fuzz/crashes/$name")
  options=(-max_total_time=60 -timeout=10 -print_final_stats=1
    "-artifact_prefix=$fuzz_work/$name-")
  if [[ "$name" == html || "$name" == reader ]]; then
    # Saved real pages are seeds where present; inputs of up to 64 KiB keep the runs quick.
    [[ -d "$corpus" ]] && inputs+=("$corpus")
    options+=(-max_len=65536)
  fi
  mkdir -p "$fuzz_work/$name"
  "$target" "${options[@]}" "$fuzz_work/$name" "${inputs[@]}" >"$fuzz_work/$name.log" 2>&1 &
  fuzz_pids[$name]=$!
done
fuzz_failed=0
for name in "${!fuzz_pids[@]}"; do
  if wait "${fuzz_pids[$name]}"; then
    echo "fuzz $name: $(grep -E '^Done [0-9]+ runs' "$fuzz_work/$name.log")" >&2
  else
    echo "fuzz $name FAILED:" >&2
    tail -n 60 "$fuzz_work/$name.log" >&2
    # Keep what it found, to be minimised and saved under fuzz/crashes/ once fixed.
    mkdir -p build/fuzz/found
    cp "$fuzz_work/$name-"* build/fuzz/found/ 2>/dev/null || true
    fuzz_failed=1
  fi
done
exit "$fuzz_failed"
