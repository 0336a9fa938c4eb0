# The set-up both benchmark scripts share, sourced by compare.sh and many_pages.sh after they
# set `here` (the bench folder) and `root` (the project's): the packages and the private
# mount namespace, the run's folder and its cleanup, a test CA trusted in that namespace, a
# folder in memory, the saved pages, two free ports and nginx on them (plain and TLS) with a
# config of the run's own.

. "$root/scripts/packages.sh"

# in_namespace: 1 inside the private mount namespace, "none" where it could not be made.
in_namespace=${SCRAP_BENCH_IN_NAMESPACE:-}

# enter_private_namespace PACKAGES SCRIPT ARGS...: on the first call, installs what is missing
# of the array named PACKAGES and runs SCRIPT again with ARGS in a private mount namespace,
# so that the test CA can be bound over the system bundle there (the machine's own file is
# never touched); without the right to (unshare -m needs root) it goes on here, with
# in_namespace=none. Inside the namespace it returns at once.
enter_private_namespace() {
  [ -z "$in_namespace" ] || return 0
  local -n packages=$1
  shift
  "$root/scripts/ensure-packages.sh" "${packages[@]}"
  if unshare -m --propagation private true 2>/dev/null; then
    SCRAP_BENCH_IN_NAMESPACE=1 exec unshare -m --propagation private "$@"
  fi
  echo "note: unshare -m not permitted here; https rows are skipped" >&2
  in_namespace=none
}

# start_work NAME: makes the run's folder, `work` (/tmp/scrap-NAME.XXXXXX), and sets the traps
# that stop nginx, unmount the memory folder and remove both when the script ends.
start_work() {
  work=$(mktemp -d "/tmp/scrap-$1.XXXXXX")
  nginx_pid=""
  memory_mount=""
  memory_shm=""
  trap cleanup_work EXIT
  trap "exit 130" INT TERM
}

cleanup_work() {
  if [ -n "$nginx_pid" ]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
  if [ -n "$memory_mount" ]; then
    umount "$memory_mount" 2>/dev/null || true
  fi
  if [ -n "$memory_shm" ]; then
    rm -rf "$memory_shm"
  fi
  rm -rf "$work"
}

# saved_pages BUILD SCRIPT [PAGE]: sets `corpus` to the saved pages' folder BUILD was
# configured with (its SCRAP_CORPUS_DIR); stops the script, naming the setting, when it holds
# no page (or not PAGE).
saved_pages() {
  local build=$1 script=$2 page=${3:-}
  corpus=$(sed -n 's/^SCRAP_CORPUS_DIR:PATH=//p' "$build/CMakeCache.txt")
  if [ -n "$page" ] && [ ! -f "$corpus/$page" ]; then
    echo "$script: no saved page $page in '$corpus', the build's SCRAP_CORPUS_DIR;" \
      "point it at the folder of saved pages: cmake -B $build -DSCRAP_CORPUS_DIR=FOLDER" >&2
    exit 1
  fi
  if [ -z "$page" ] && ! ls "$corpus"/*.html >/dev/null 2>&1; then
    echo "$script: no saved pages in '$corpus', the build's SCRAP_CORPUS_DIR;" \
      "point it at the folder of saved pages: cmake -B $build -DSCRAP_CORPUS_DIR=FOLDER" >&2
    exit 1
  fi
}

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

# make_and_trust_test_ca BUNDLE: makes the run's test certificates in $work and, inside the
# private namespace, binds BUNDLE's certificates and the test CA over BUNDLE. Sets `https_ok`
# (1 when the CA is trusted, so the https rows can run) and `bundle_label` (what BUNDLE holds).
make_and_trust_test_ca() {
  local bundle=$1
  make_test_certificates "$work"
  https_ok=""
  bundle_label="system bundle, $(count_certificates "$bundle") certificates"
  if [ "$in_namespace" = 1 ] && [ -f "$bundle" ]; then
    trust_test_ca "$work" "$bundle"
    https_ok=1
    bundle_label="system bundle + test CA, $(count_certificates "$bundle") certificates"
  fi
}

# memory_folder NAME SIZE: sets `memory` to a folder in memory for the run's outputs: a tmpfs
# of SIZE at $work/NAME inside the namespace, else a folder in /dev/shm when that is a tmpfs,
# else empty. Both go when the script ends.
memory_folder() {
  local name=$1 size=$2
  memory=""
  if [ "$in_namespace" = 1 ]; then
    memory=$work/$name
    mkdir "$memory"
    mount -t tmpfs -o "size=$size,mode=0700" "scrap-$name" "$memory"
    memory_mount=$memory
  elif [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ]; then
    memory=$(mktemp -d "/dev/shm/scrap-$name.XXXXXX")
    memory_shm=$memory
  fi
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
# nginx_pid and returns once it answers. Fails, with the end of nginx's error log, when nginx
# ends first or has not answered within about 5 seconds. WORKERS and CONNECTIONS size it;
# EXTRA_HTTP and EXTRA_SERVER are more directives for its http and server blocks.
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
    if curl -s -m 1 -o /dev/null "http://127.0.0.1:$http_port/"; then
      return 0
    fi
    if ! nginx_running "$nginx_pid"; then
      wait "$nginx_pid" 2>/dev/null || true
      nginx_pid=""
      echo "serve_lib.sh: nginx ended before it answered; $dir/error.log:" >&2
      tail -n 20 "$dir/error.log" >&2 2>/dev/null || true
      return 1
    fi
    sleep 0.05
  done
  echo "serve_lib.sh: nginx did not answer on 127.0.0.1:$http_port within about 5 s;" \
    "$dir/error.log:" >&2
  tail -n 20 "$dir/error.log" >&2 2>/dev/null || true
  return 1
}

# Whether process PID is alive: not gone and not a zombie waiting to be reaped.
nginx_running() {
  local state
  state=$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}
