#!/usr/bin/env bash
# Times the tool side by side with the tools a user would pick instead, in one run: a local
# nginx on loopback (its own temporary config, plain and TLS with a test certificate)
# serves a corpus page, the 100 MB page and a 1 GB page; every command runs in alternating
# rounds and the table shows medians and each peer's ratio to the tool. Installs what is
# missing, builds the release tool and the benchmarks in build/bench, and draws the large-page
# table as build/bench/large-page.svg (the committed bench/large-page.svg only when asked).
#
#   bench/compare.sh                       # everything
#   bench/compare.sh --update-chart        # and redraw bench/large-page.svg
#   SCRAP_BENCH_PAGE=iab-1.html bench/compare.sh
#   ROUNDS_PAGE=7 ROUNDS_BIG=3 ROUNDS_HUGE=3 bench/compare.sh
#   bench/compare.sh --serve               # only start the server, for profiling by hand
#
# The https rows need the test CA where the tool looks for CAs (its places are fixed), so the
# script runs itself in a private mount namespace and binds a bundle holding that CA over
# /etc/ssl/certs/ca-certificates.crt there; the machine's own file is never touched. Without
# the right to do so (unshare -m needs root), the https rows are skipped. curl's https rows
# get that same file, so both sides parse the same certificates.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
. "$here/serve_lib.sh"
build=${SCRAP_BENCH_BUILD:-$root/build/bench}
page_name=${SCRAP_BENCH_PAGE:-seattletimes-1.html}
system_bundle=/etc/ssl/certs/ca-certificates.crt
# Any python3 runs the helpers; compare_runs.py finds the one whose lxml and bs4 import for
# the Python peers.
py=$(command -v python3)
serve=""
chart=$build/large-page.svg
for argument in "$@"; do
  case $argument in
    --serve) serve=1 ;;
    --update-chart) chart=$here/large-page.svg ;;
    *)
      echo "usage: $0 [--serve | --update-chart]" >&2
      exit 2
      ;;
  esac
done

enter_private_namespace compare_packages "$0" "$@"

echo "== building the release tool and benchmarks in $build" >&2
# Configured every time, so that libraries installed since (gumbo, say) are found.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSCRAP_BENCH=ON >&2
cmake --build "$build" --target scrap_tool replay_lines fetch_body page_closes reader_bench \
  scrap_bench libxml_bench attr_table_bench chunked_bench startup_floor peer_gumbo >&2

pages=$build/bench-pages
mkdir -p "$pages"
saved_pages "$build" compare.sh "$page_name"
checker=$build/bench/page_closes
# The generated pages depend on which corpus pages the reader sees as closed: remake them
# whenever the checker is newer.
for target in big.html:100M huge.html:1G; do
  file=$pages/${target%%:*}
  if [ ! -s "$file" ] || [ "$checker" -nt "$file" ]; then
    "$py" "$here/make_big_page.py" --checker "$checker" --corpus "$corpus" --size "${target##*:}" --out "$file"
  fi
done
cp "$corpus/$page_name" "$pages/$page_name"
# Links nested in links inside nested contexts: 8 KB whose trace nobody could read whole.
"$py" -c 'import sys; sys.stdout.write("<html><body>" + "<div><a href=\"x\">" * 300 + "y" +
  "</a></div>" * 300 + "</body></html>")' > "$pages/nested.html"
: > "$pages/empty.html"

start_work compare
# A test CA and a server certificate for 127.0.0.1 and localhost, made fresh for this run.
make_and_trust_test_ca "$system_bundle"

# curl -o FILE writes the 1 GB body into memory, as the tool keeps it.
memory_folder keep 2g
keep=$memory
if [ -z "$keep" ]; then
  echo "note: no tmpfs folder for curl -o FILE; that row and its goal are skipped" >&2
fi

read -r http_port https_port < <(free_port_pair)
# Appending an (empty) part makes the length unknown up front, so the body is chunked.
start_nginx "$work" "$pages" "$http_port" "$https_port" 2 64 "" "
    location /chunked/ {
      alias $pages/;
      add_after_body /empty.html;
    }"
if ! curl -s -D - -o /dev/null "http://127.0.0.1:$http_port/chunked/$page_name" |
  grep -qi '^transfer-encoding: chunked'; then
  echo "warning: /chunked/ is not sent chunked" >&2
fi

if [ -n "$serve" ]; then
  echo "serving $pages on http://127.0.0.1:$http_port/ (chunked under /chunked/) and" \
    "https://127.0.0.1:$https_port/ (CA $work/ca.crt, trusted in this namespace); Ctrl-C ends"
  if [ -n "$https_ok" ]; then
    echo "run clients in this namespace: nsenter -t $$ -m <command>"
  fi
  wait "$nginx_pid"
  exit 0
fi

https_url=()
if [ -n "$https_ok" ]; then
  https_url=(--https "https://127.0.0.1:$https_port")
fi
keep_args=()
if [ -n "$keep" ]; then
  keep_args=(--keep-dir "$keep")
fi
echo "== measuring (nproc $(nproc), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'))"
"$py" "$here/compare_runs.py" \
  --tool "$build/scrap" --replay "$build/bench/replay_lines" --fetch "$build/bench/fetch_body" \
  --startup-floor "$build/bench/startup_floor" --gumbo "$build/bench/peer_gumbo" \
  --reader-bench "$build/bench/reader_bench" --libxml-bench "$build/bench/libxml_bench" \
  --scrap-bench "$build/bench/scrap_bench" --attr-bench "$build/bench/attr_table_bench" \
  --chunked-bench "$build/bench/chunked_bench" --bench-dir "$here" --corpus "$corpus" --work "$work" \
  --http "http://127.0.0.1:$http_port" "${https_url[@]}" "${keep_args[@]}" \
  --bundle "$system_bundle" --bundle-label "$bundle_label" --chart "$chart" \
  --page "$pages/$page_name" --big "$pages/big.html" --huge "$pages/huge.html" \
  --nested "$pages/nested.html" \
  --rounds-page "${ROUNDS_PAGE:-7}" --rounds-big "${ROUNDS_BIG:-3}" \
  --rounds-huge "${ROUNDS_HUGE:-3}" --out-md "$build/compare.md"
