#!/usr/bin/env bash
# Runs one fuzz target at depth: N workers for S seconds over its seeds (saved pages too for
# the HTML targets, cut to 4 KiB so each input stays quick), then prints the executions of all
# workers together, the coverage of the corpus they grew and any finding.
#   fuzz/deep.sh TARGET [WORKERS [SECONDS]]     e.g. fuzz/deep.sh reader 8 600
# Needs the fuzz build (cmake --preset fuzz && cmake --build --preset fuzz). New inputs and
# logs stay in build/fuzz/deep/TARGET; findings are named there as crash-*, leak-*, timeout-*.
set -euo pipefail
cd "$(dirname "$0")/.."
target=$1
workers=${2:-8}
seconds=${3:-600}
build=$(realpath "${FUZZ_BUILD:-build/fuzz}")
binary=$build/fuzz/${target}_fuzz
work=$build/deep/$target
rm -rf "$work"
mkdir -p "$work/corpus"

seeds=("$PWD/fuzz/corpus/$target")
options=(-timeout=10 -print_final_stats=1 -artifact_prefix="$work/")
case $target in
html | reader)
  # The saved pages: the folder the fuzz build was configured with (SCRAP_CORPUS_DIR).
  corpus=$(sed -n 's/^SCRAP_CORPUS_DIR:PATH=//p' "$build/CMakeCache.txt")
  [[ -d "$corpus" ]] && seeds+=("$(realpath "$corpus")")
  options+=(-max_len=4096)
  ;;
esac
[[ -d fuzz/crashes/$target ]] && seeds+=("$PWD/fuzz/crashes/$target")

# The workers write their logs (fuzz-N.log) into the current directory.
(cd "$work" && "$binary" "${options[@]}" -max_total_time="$seconds" \
  -jobs="$workers" -workers="$workers" corpus "${seeds[@]}" >run.log 2>&1) || true

executions=0
for log in "$work"/fuzz-*.log; do
  n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  executions=$((executions + ${n:-0}))
done
coverage=$("$binary" "${options[@]}" -runs=0 "$work/corpus" 2>&1 | sed -n 's/.*INITED cov: \([0-9]*\) ft: \([0-9]*\).*/\1 edges, \2 features/p')
findings=$(find "$work" -maxdepth 1 \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
echo "$target: $executions executions by $workers workers in ${seconds}s, coverage $coverage, corpus $(ls "$work/corpus" | wc -l) inputs, findings $findings"
[[ $findings -eq 0 ]]
