#!/usr/bin/env bash
# Compares `tvd get` with curl over https on a local nginx serving TLS with a certificate of a test
# authority made here (both tools trust it: tvd through SSL_CERT_FILE, curl through --cacert), in one
# run. Each case runs tvd and curl in turn, RUNS times each (default 5); prints the median wall time
# of each, their ratio tvd / curl (below 1 means tvd is faster; the target is at most 1.2) and the
# median peak memory:
#   1. 256 MiB over https, no limit
#   2. 1 GiB over https, no limit
# and, from nginx's access log of one more tvd run of case 2, the connections and requests it used.
# Every output is compared with its source byte for byte. Run by hand:
#   bench/tls_bench.sh [BUILD_DIR] [RUNS]      (default: build, 5)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
RUNS=${2:-5}
TVD=$BUILD/bin/tvd
PATH=$PATH:/usr/sbin
for tool in nginx curl openssl bc /usr/bin/time; do
  command -v "$tool" >/dev/null 2>&1 || { echo "missing: $tool" >&2; exit 2; }
done
[ -x "$TVD" ] || { echo "build tvd first: $TVD" >&2; exit 2; }

WORK=$(mktemp -d /tmp/tvd-tls-bench.XXXXXX)
NGINX_PID=
stop_nginx() {
  if [ -n "$NGINX_PID" ]; then
    kill "$NGINX_PID" 2>/dev/null || true
    wait "$NGINX_PID" 2>/dev/null || true
    NGINX_PID=
  fi
}
cleanup() {
  stop_nginx
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/www" "$WORK/tmp" "$WORK/home" "$WORK/out" "$WORK/ca"
# The authority and the server's certificate (P-256, as the tests make them).
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$WORK/ca/ca.key" \
  -out "$WORK/ca/ca.pem" -days 2 -subj "/CN=tvd bench authority" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$WORK/ca/server.key" \
  -out "$WORK/ca/server.csr" -subj "/CN=127.0.0.1" -addext subjectAltName=IP:127.0.0.1 2>/dev/null
openssl x509 -req -in "$WORK/ca/server.csr" -CA "$WORK/ca/ca.pem" -CAkey "$WORK/ca/ca.key" -CAcreateserial \
  -days 2 -copy_extensions copy -out "$WORK/ca/server.pem" 2>/dev/null

PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
USER_LINE=""
[ "$(id -u)" = 0 ] && USER_LINE="user root;"
cat >"$WORK/nginx.conf" <<CONF
worker_processes 1;
pid $WORK/nginx.pid;
error_log $WORK/error.log;
$USER_LINE
events { worker_connections 1024; }
http {
  log_format conns '\$connection \$request_method \$status "\$http_range" \$body_bytes_sent';
  access_log \${ACCESS_LOG};
  client_body_temp_path $WORK/tmp/b; proxy_temp_path $WORK/tmp/p;
  fastcgi_temp_path $WORK/tmp/f; uwsgi_temp_path $WORK/tmp/u; scgi_temp_path $WORK/tmp/s;
  default_type application/octet-stream;
  keepalive_requests 10000;
  server {
    listen 127.0.0.1:$PORT ssl;
    ssl_certificate $WORK/ca/server.pem;
    ssl_certificate_key $WORK/ca/server.key;
    location /files/ { alias $WORK/www/; }
  }
}
CONF
head -c $((256 * 1024 * 1024)) /dev/urandom >"$WORK/www/f256.bin"
head -c $((1024 * 1024 * 1024)) /dev/urandom >"$WORK/www/f1g.bin"
URL=https://127.0.0.1:$PORT

# start_nginx [ACCESS_LOG_FILE]: a fresh nginx, its log off unless a file is given.
start_nginx() {
  stop_nginx
  rm -f "$WORK/nginx.pid"
  local log=off
  [ -n "${1:-}" ] && log="$1 conns"
  sed "s|\${ACCESS_LOG}|$log|" "$WORK/nginx.conf" >"$WORK/nginx.run.conf"
  nginx -p "$WORK" -c "$WORK/nginx.run.conf" -g 'daemon off;' &
  NGINX_PID=$!
  for _ in $(seq 200); do [ -s "$WORK/nginx.pid" ] && break; sleep 0.02; done
  sleep 0.05
}

# once COMMAND...: one run; wall seconds and peak RSS (KiB) into $WALL and $RSS.
once() {
  rm -rf "$WORK/out" && mkdir -p "$WORK/out"
  sync  # the previous run's writes reach the disk outside the timing, for either tool
  local t0 t1
  t0=$(date +%s.%N)
  /usr/bin/time -f '%M' -o "$WORK/time.txt" "$@" >/dev/null 2>"$WORK/err.txt" || {
    echo "failed: $*" >&2; tail -5 "$WORK/err.txt" >&2; exit 1; }
  t1=$(date +%s.%N)
  WALL=$(echo "$t1 - $t0" | bc -l)
  read -r RSS <"$WORK/time.txt"
}
check() { cmp -s "$WORK/www/$1" "$WORK/out/$1" || { echo "  !! $1 differs from the source" >&2; exit 1; }; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

TVDGET=(env -u SSL_CERT_DIR SSL_CERT_FILE="$WORK/ca/ca.pem" "$TVD" --home "$WORK/home" get --dir "$WORK/out")

# pair NAME FILE: RUNS alternating runs of tvd and curl fetching FILE.
pair() {
  local name=$1 file=$2
  local tw=() tr=() pw=() pr=()
  for _ in $(seq "$RUNS"); do
    once "${TVDGET[@]}" "$URL/files/$file"; check "$file"; tw+=("$WALL"); tr+=("$RSS")
    once curl -s --cacert "$WORK/ca/ca.pem" -o "$WORK/out/$file" "$URL/files/$file"; check "$file"
    pw+=("$WALL"); pr+=("$RSS")
  done
  local t p
  t=$(median "${tw[@]}"); p=$(median "${pw[@]}")
  printf '  %-28s tvd %6.3f s (%5.1f MiB)   curl %6.3f s (%5.1f MiB)   tvd/curl %s\n' "$name" "$t" \
    "$(echo "$(median "${tr[@]}") / 1024" | bc -l)" "$p" "$(echo "$(median "${pr[@]}") / 1024" | bc -l)" \
    "$(echo "scale=2; $t / $p" | bc -l)"
  echo "    tvd runs: ${tw[*]}"
  echo "    curl runs: ${pw[*]}"
}

echo "Medians of $RUNS alternating runs over https:"
start_nginx
pair "1. 256 MiB" f256.bin
pair "2. 1 GiB" f1g.bin
echo "  target: tvd/curl <= 1.2"

echo "3. connections of one tvd run of case 2 (nginx's access log)"
start_nginx "$WORK/access.log"
once "${TVDGET[@]}" "$URL/files/f1g.bin"; check f1g.bin
stop_nginx
awk '{ c[$1] = 1; n++; if ($2 == "GET") g++ } END {
  printf "  %d requests (%d range GETs) on %d connections\n", n, g, length(c) }' "$WORK/access.log"
