#!/bin/sh
# Wall time of one large https fetch by the tool's HTTP client (bench/fetch_body) against
# curl, both from the same local nginx with a throw-away certificate, in the same run. The
# client trusts only its fixed CA places, so it runs in a private mount namespace with the
# throw-away CA over the first place (needs root for unshare -m).
#
#   bench/tls_fetch.sh BUILD/bench/fetch_body [SIZE_MB] [ROUNDS]
set -eu

fetch_body=$1
size_mb=${2:-1024}
rounds=${3:-3}
nginx=$(command -v nginx || echo /usr/sbin/nginx)

dir=$(mktemp -d /tmp/scrap-tls-bench-XXXXXX)
cleanup() {
  if [ -f "$dir/nginx.pid" ]; then
    kill "$(cat "$dir/nginx.pid")" 2>/dev/null || true
    sleep 0.2
  fi
  rm -rf "$dir"
}
trap cleanup EXIT INT TERM

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
  -subj "/CN=Bench CA" -keyout "$dir/ca.key" -out "$dir/ca.pem" 2>/dev/null
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -subj "/CN=localhost" -keyout "$dir/server.key" -out "$dir/server.csr" 2>/dev/null
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' > "$dir/ext.cnf"
openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -set_serial 2 \
  -days 1 -extfile "$dir/ext.cnf" -out "$dir/server.pem" 2>/dev/null

mkdir -p "$dir/www" "$dir/temp"
head -c "${size_mb}M" /dev/urandom > "$dir/www/big.bin"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
user=""
[ "$(id -u)" = 0 ] && user="user root;"
cat > "$dir/nginx.conf" <<CONF
worker_processes 1; $user
pid $dir/nginx.pid; error_log $dir/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $dir/temp/b; proxy_temp_path $dir/temp/p; fastcgi_temp_path $dir/temp/f;
  uwsgi_temp_path $dir/temp/u; scgi_temp_path $dir/temp/s;
  server {
    listen 127.0.0.1:$port ssl;
    ssl_certificate $dir/server.pem; ssl_certificate_key $dir/server.key;
    root $dir/www;
  }
}
CONF
"$nginx" -p "$dir/" -e "$dir/error.log" -c "$dir/nginx.conf"
url="https://localhost:$port/big.bin"
# Any answer will do, a 404 too; nginx that never answers ends the run instead of timing
# nothing.
tries=0
until curl -s -m 1 -o /dev/null --cacert "$dir/ca.pem" "https://localhost:$port/none"; do
  tries=$((tries + 1))
  if [ "$tries" -ge 50 ]; then
    echo "tls_fetch.sh: nginx did not answer on port $port:" >&2
    tail -n 20 "$dir/error.log" >&2 || true
    exit 1
  fi
  sleep 0.1
done

now() { date +%s.%N; }
elapsed() { echo "$2 - $1" | bc; }

i=0
while [ $i -lt "$rounds" ]; do
  start=$(now)
  curl -s -o /dev/null --cacert "$dir/ca.pem" "$url"
  curl_s=$(elapsed "$start" "$(now)")
  start=$(now)
  unshare -m sh -c 'mount --bind "$1" /etc/ssl/certs/ca-certificates.crt && exec "$2" "$3"' \
    sh "$dir/ca.pem" "$fetch_body" "$url" 2>"$dir/size.txt"
  client_s=$(elapsed "$start" "$(now)")
  echo "round $((i + 1)): curl ${curl_s}s  client ${client_s}s ($(cat "$dir/size.txt") bytes)" \
    "ratio $(echo "scale=3; $client_s / $curl_s" | bc)"
  i=$((i + 1))
done
