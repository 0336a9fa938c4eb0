#!/bin/sh
# Peak memory (GNU time's %M) and wall time of the tool's whole run against a loopback server
# of this script's own, which makes each reply as it sends it:
#   - a head of 10, 100 and 1,000 MB of "X: a" header lines, then a small page: the run ends
#     when the head limit stops it (or reads the page, for a tool without one);
#   - a 1.1 GB body read to the close, under a 3 GB address-space limit.
#
#   bench/fetch_memory.sh SCRAP [HEAD_AS_LIMIT] [HEAD_SIZES_MB] [BODY_AS_LIMIT]
#
# HEAD_AS_LIMIT (bytes, default 4000000000) caps the address space of each head run, so that
# a tool holding its head at many times its size stops with "out of memory" instead of
# taking the machine's memory. HEAD_SIZES_MB defaults to "10 100 1000"; BODY_AS_LIMIT to
# 3000000000.
set -eu

scrap=$1
head_limit=${2:-4000000000}
sizes=${3:-10 100 1000}
body_limit=${4:-3000000000}
dir=$(mktemp -d /tmp/scrap-fetch-memory-XXXXXX)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT INT TERM

# serve MODE MB: answers one connection, then exits.
serve() {
  python3 - "$1" "$2" "$dir/port" <<'PY' &
import socket, sys
mode, mb, port_file = sys.argv[1], int(float(sys.argv[2]) * 1_000_000), sys.argv[3]
page = b'<html><div><a href="first">x</a></div><p>'
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(1)
with open(port_file + ".tmp", "w") as f:
    f.write(str(listener.getsockname()[1]))
import os
os.rename(port_file + ".tmp", port_file)
conn, _ = listener.accept()
request = b""
while b"\r\n\r\n" not in request:
    chunk = conn.recv(4096)
    if not chunk:
        sys.exit(0)
    request += chunk
try:
    if mode == "head":
        conn.sendall(b"HTTP/1.1 200 OK\r\n")
        block = b"X: a\r\n" * ((1 << 20) // 6)
        sent = 0
        while sent < mb:
            part = block[: mb - sent]
            conn.sendall(part)
            sent += len(part)
        body = page + b"</p></html>"
        conn.sendall(b"Content-Length: %d\r\n\r\n" % len(body) + body)
    else:
        conn.sendall(b"HTTP/1.1 200 OK\r\n\r\n" + page)
        block = b"x" * (1 << 20)
        sent = 0
        while sent < mb:
            part = block[: mb - sent]
            conn.sendall(part)
            sent += len(part)
except (BrokenPipeError, ConnectionResetError):
    pass
conn.close()
PY
  server_pid=$!
  while [ ! -f "$dir/port" ]; do sleep 0.05; done
}

# run LABEL AS_LIMIT: one run of the tool against the server started last.
run() {
  port=$(cat "$dir/port")
  rm -f "$dir/port"
  set +e
  echo "http://127.0.0.1:$port/" | /usr/bin/time -f "%e %M" -o "$dir/time" \
    prlimit --as="$2" -- "$scrap" > /dev/null 2> "$dir/err"
  status=$?
  set -e
  wait "$server_pid" 2>/dev/null || true
  server_pid=
  # GNU time puts "Command exited with non-zero status N" before its figures.
  figures=$(tail -n 1 "$dir/time")
  seconds=${figures% *}
  kib=${figures#* }
  last=$(tail -n 1 "$dir/err")
  printf '| %s | %s s | %s MB | %s | %s |\n' "$1" "$seconds" "$((kib / 1024))" "$status" \
    "${last:-(page read)}"
}

echo "| reply | wall time | peak RSS | exit | last line of standard error |"
echo "|---|---|---|---|---|"
for mb in $sizes; do
  serve head "$mb"
  run "head of $mb MB of X: a lines" "$head_limit"
done
serve body 1100
run "1.1 GB body read to the close, address space $body_limit" "$body_limit"
