# The loopback server of the benchmark scripts, sourced by compare.sh and many_pages.sh: a
# test CA and server certificate made for the run, two free ports, and nginx on them (plain
# and TLS) with a config of the run's own.

# Makes DIR/ca.crt (a test CA) and DIR/server.{crt,key} for localhost and 127.0.0.1, signed
# by it.
make_test_certificates() {
  local dir=$1
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=scrap-bench-ca \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
    -keyout "$dir/ca.key" -out "$dir/ca.crt" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout "$dir/server.key" \
    -out "$dir/server.csr" 2>/dev/null
  printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
    >"$dir/server.ext"
  openssl x509 -req -days 2 -in "$dir/server.csr" -CA "$dir/ca.crt" -CAkey "$dir/ca.key" \
    -CAcreateserial -extfile "$dir/server.ext" -out "$dir/server.crt" 2>/dev/null
}

count_certificates() { grep -c -- '-----BEGIN CERTIFICATE-----' "$1"; }

# Binds BUNDLE's certificates and DIR/ca.crt over BUNDLE, in this mount namespace only (the
# machine's own file is never touched).
trust_test_ca() {
  local dir=$1 bundle=$2
  cat "$bundle" "$dir/ca.crt" >"$dir/bundle.pem"
  mount --bind "$dir/bundle.pem" "$bundle"
}

# Prints two free TCP ports on 127.0.0.1.
free_port_pair() {
  python3 -c '
import socket
socks = [socket.socket() for _ in range(2)]
for s in socks:
    s.bind(("127.0.0.1", 0))
print(*(s.getsockname()[1] for s in socks))'
}

# Starts nginx in the background on 127.0.0.1:HTTP_PORT and, with DIR/server.crt, TLS on
# HTTPS_PORT, serving ROOT, with its config, pid file, logs and temporary files in DIR; sets
# nginx_pid and returns once it answers. WORKERS and CONNECTIONS size it; EXTRA_HTTP and
# EXTRA_SERVER are more directives for its http and server blocks.
start_nginx() {
  local dir=$1 root=$2 http_port=$3 https_port=$4 workers=$5 connections=$6
  local extra_http=${7:-} extra_server=${8:-}
  mkdir -p "$dir/temp"
  local user_line=""
  # The pages may live in a folder only root reads, which the workers must read.
  [ "$(id -u)" -eq 0 ] && user_line="user root;"
  cat >"$dir/nginx.conf" <<CONF
$user_line
worker_processes $workers;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections $connections; }
http {
  access_log off;
  default_type text/html;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path $dir/temp/body;
  proxy_temp_path $dir/temp/proxy;
  fastcgi_temp_path $dir/temp/fastcgi;
  uwsgi_temp_path $dir/temp/uwsgi;
  scgi_temp_path $dir/temp/scgi;
  $extra_http
  server {
    listen 127.0.0.1:$http_port;
    listen 127.0.0.1:$https_port ssl;
    ssl_certificate $dir/server.crt;
    ssl_certificate_key $dir/server.key;
    root $root;
    $extra_server
  }
}
CONF
  nginx -e "$dir/error.log" -p "$dir" -c "$dir/nginx.conf" -g 'daemon off;' &
  nginx_pid=$!
  local _
  for _ in $(seq 100); do
    # Any answer will do, a 404 too: the server is up.
    if curl -s -o /dev/null "http://127.0.0.1:$http_port/"; then
      return 0
    fi
    sleep 0.05
  done
}
