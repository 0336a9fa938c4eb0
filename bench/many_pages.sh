#!/usr/bin/env bash
# Pages per second over a list of URLs, one process per URL as the README's recipe runs the
# tool: N pages (the saved corpus, cycled) from a local nginx on loopback, over http and
# https, through xargs -P 1 and -P $(nproc), for the tool, its floors in the same loop (the
# start-up floor, writing each page's output) and curl fetching every URL in one process per
# job, and curl | pup per URL, in alternating rounds. Installs what is missing and builds the release tool and the helpers
# in build/bench, as compare.sh does; the Markdown tables land in build/bench/many_pages.md.
#
#   bench/many_pages.sh                    # 1,000 pages, 3 rounds
#   PAGES=200 ROUNDS=1 bench/many_pages.sh
#   JOBS=8 bench/many_pages.sh             # -P 8 instead of -P $(nproc)
#
# The https rows need the test CA where the tool looks for CAs, so the script runs itself in a
# private mount namespace and binds a bundle of the system's certificates and that CA over
# /etc/ssl/certs/ca-certificates.crt there (never the machine's own file); without the right
# to (unshare -m needs root) only http is measured. curl gets that file by --cacert, so both
# sides parse the same certificates. The outputs go to a tmpfs of the namespace's own.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
. "$here/serve_lib.sh"
build=${SCRAP_BENCH_BUILD:-$root/build/bench}
pages_count=${PAGES:-1000}
system_bundle=/etc/ssl/certs/ca-certificates.crt

enter_private_namespace many_pages_packages "$0" "$@"

echo "== building the release tool and helpers in $build" >&2
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSCRAP_BENCH=ON >/dev/null
cmake --build "$build" --target scrap_tool startup_floor replay_lines >&2

saved_pages "$build" many_pages.sh

start_work many
# A test CA and a server certificate for 127.0.0.1, made fresh for this run.
make_and_trust_test_ca "$system_bundle"
schemes=http
[ -n "$https_ok" ] && schemes=http,https

# The pages' outputs go to memory where there is a folder of it, else to the run's folder.
memory_folder out 8g
out=${memory:-$work/out}
mkdir -p "$out"

read -r http_port https_port < <(free_port_pair)
start_nginx "$work" "$corpus" "$http_port" "$https_port" 4 1024 "keepalive_requests 100000;"

# The list: the corpus pages in name order, cycled to N lines, each URL made its own by
# "?n=LINE" (nginx serves the file whatever the query), as the tool's output file is named.
mapfile -t names < <(cd "$corpus" && ls -- *.html)
for scheme in http https; do
  port=$http_port
  [ "$scheme" = https ] && port=$https_port
  : >"$work/$scheme.urls"
  for ((line = 1; line <= pages_count; line++)); do
    url="$scheme://127.0.0.1:$port/${names[(line - 1) % ${#names[@]}]}?n=$line"
    printf '%s\n' "$url" >>"$work/$scheme.urls"
  done
done

# Each page's output as the tool prints it, for the write floor.
saved=$work/saved
mkdir "$saved"
for name in "${names[@]}"; do
  printf 'http://127.0.0.1:%s/%s\n' "$http_port" "$name" | "$build/scrap" >"$saved/$name" 2>/dev/null
done

jobs=${JOBS:-$(nproc)}
echo "== measuring $pages_count pages over $schemes, -P 1 and -P $jobs (nproc $(nproc)," \
  "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')," \
  "$(. /etc/os-release && echo "$PRETTY_NAME"), $(openssl version | cut -d' ' -f1-2))"
python3 "$here/many_pages_runs.py" --tool "$build/scrap" \
  --startup-floor "$build/bench/startup_floor" --replay "$build/bench/replay_lines" \
  --work "$work" --saved "$saved" --out "$out/pages" --schemes "$schemes" \
  --bundle "$system_bundle" --bundle-label "$bundle_label" --ca "$work/ca.crt" \
  --pages "$pages_count" --jobs "$jobs" --rounds "${ROUNDS:-3}" --out-md "$build/many_pages.md"
