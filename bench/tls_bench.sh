#!/usr/bin/env bash
# Compares `tvd get` with curl over https on a local nginx serving TLS with a certificate of a test
# authority made here (both tools trust it: tvd through SSL_CERT_FILE, curl through --cacert), in one
# run. Each case runs tvd and curl in turn, RUNS times each (default 5); prints the median wall time
# of each, their ratio tvd / curl (below 1 means tvd is faster; the target is at most 1.2) and the
# median peak memory:
#   1. 256 MiB over https, no limit
#   2. 1 GiB over https, no limit
# and, from nginx's access log of one more tvd run of case 2, the connections and requests it used;
#   4. 50 files of 100 KiB over https in one `tvd get`, against `aria2c -j5 -i list` and a loop of one
#      curl per file: median wall and CPU (user + system) time, and from nginx's access log of one
#      more run of each, its connections and TLS handshakes (full, or resumed sessions).
# Every output is compared with its source byte for byte. Run by hand:
#   bench/tls_bench.sh [BUILD_DIR] [RUNS]      (default: build, 5)
# CASES (default "1 2 3 4") picks the cases, e.g. CASES=4 bench/tls_bench.sh.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
RUNS=${2:-5}
TVD=$BUILD/bin/tvd
PATH=$PATH:/usr/sbin
CASES=${CASES:-1 2 3 4}
for tool in nginx curl aria2c openssl bc /usr/bin/time; do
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
  log_format conns '\$connection \$ssl_session_reused \$request_method \$status "\$http_range" \$body_bytes_sent';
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
wants() { [[ " $CASES " == *" $1 "* ]]; }
if wants 1; then head -c $((256 * 1024 * 1024)) /dev/urandom >"$WORK/www/f256.bin"; fi
if wants 2 || wants 3; then head -c $((1024 * 1024 * 1024)) /dev/urandom >"$WORK/www/f1g.bin"; fi
URL=https://127.0.0.1:$PORT
SMALL=()
if wants 4; then
  for i in $(seq -w 1 50); do
    head -c $((100 * 1024)) /dev/urandom >"$WORK/www/s$i.bin"
    SMALL+=("$URL/files/s$i.bin")
  done
  printf '%s\n' "${SMALL[@]}" >"$WORK/small.list"
fi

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

# once COMMAND...: one run; wall seconds, peak RSS (KiB) and CPU seconds (user + system, children
# included) into $WALL, $RSS and $CPU.
once() {
  rm -rf "$WORK/out" && mkdir -p "$WORK/out"
  sync  # the previous run's writes reach the disk outside the timing, for either tool
  local t0 t1
  t0=$(date +%s.%N)
  /usr/bin/time -f '%M %U %S' -o "$WORK/time.txt" "$@" >/dev/null 2>"$WORK/err.txt" || {
    echo "failed: $*" >&2; tail -5 "$WORK/err.txt" >&2; exit 1; }
  t1=$(date +%s.%N)
  WALL=$(echo "$t1 - $t0" | bc -l)
  local usr sys
  read -r RSS usr sys <"$WORK/time.txt"
  CPU=$(echo "$usr + $sys" | bc -l)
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
if wants 1; then pair "1. 256 MiB" f256.bin; fi
if wants 2; then pair "2. 1 GiB" f1g.bin; fi
if wants 1 || wants 2; then echo "  target: tvd/curl <= 1.2"; fi

if wants 3; then
  echo "3. connections of one tvd run of case 2 (nginx's access log)"
  start_nginx "$WORK/access.log"
  once "${TVDGET[@]}" "$URL/files/f1g.bin"; check f1g.bin
  stop_nginx
  awk '{ c[$1] = 1; n++; if ($3 == "GET") g++ } END {
    printf "  %d requests (%d range GETs) on %d connections\n", n, g, length(c) }' "$WORK/access.log"
fi

# small NAME: one run (see once) of one of the three ways of fetching the 50 small files.
small() {
  case $1 in
    tvd) once "${TVDGET[@]}" "${SMALL[@]}" ;;
    aria) once aria2c -q -j5 --ca-certificate="$WORK/ca/ca.pem" --allow-overwrite=true \
            --auto-file-renaming=false -d "$WORK/out" -i "$WORK/small.list" ;;
    curl) once bash -c 'while read -r u; do curl -s --cacert "$1" -o "$2/${u##*/}" "$u" || exit 1; done <"$3"' \
            _ "$WORK/ca/ca.pem" "$WORK/out" "$WORK/small.list" ;;
  esac
}
check_small() { for u in "${SMALL[@]}"; do check "${u##*/}"; done; }
# handshakes NAME: connections and handshakes of one more run of small NAME, from nginx's log (a
# connection's first request tells whether its session was resumed).
handshakes() {
  rm -f "$WORK/access.log"
  start_nginx "$WORK/access.log"
  small "$1"; check_small
  stop_nginx
  awk '{ n++; if (!($1 in c)) { c[$1] = 1; if ($2 == "r") r++; else f++ } } END {
    printf "%d requests on %d connections: %d full handshakes, %d resumed", n, length(c), f, r }' "$WORK/access.log"
}

if wants 4; then
  echo "4. 50 files of 100 KiB over https, medians of $RUNS alternating runs:"
  start_nginx
  declare -A walls cpus
  for _ in $(seq "$RUNS"); do
    for tool in tvd aria curl; do
      small "$tool"; check_small
      walls[$tool]+="$WALL "; cpus[$tool]+="$CPU "
    done
  done
  for tool in tvd aria curl; do
    # shellcheck disable=SC2086
    printf '  %-5s wall %6.3f s  CPU %6.3f s  (%s)\n' "$tool" "$(median ${walls[$tool]})" \
      "$(median ${cpus[$tool]})" "$(handshakes "$tool")"
    echo "        wall runs: ${walls[$tool]}"
  done
  echo "  target: tvd within 1.0 x aria2c's wall and 2 x its CPU"
fi
