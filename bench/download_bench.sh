#!/usr/bin/env bash
# Compares `tvd get` with aria2c and curl on a local nginx, in one run. Each case runs tvd and its
# peer in turn, RUNS times each (default 5), nginx restarted before every run (so connection numbers,
# and with them the uneven rates, start at 1 for both tools); prints the median wall time of each,
# their ratio tvd / peer (below 1 means tvd is faster) and tvd's median peak memory:
#   1. 24 MiB, every connection at 1 MiB/s            tvd vs aria2c -x5 -s5 -k1M
#   2. 24 MiB, one connection in five at 200 KiB/s,
#      the others at 2 MiB/s                          tvd vs aria2c -x5 -s5 -k1M
#   3. three 24 MiB files at once, 1 MiB/s each conn. tvd vs aria2c -j3 -x5 -s5 -k1M
#   4. 1 GiB, no limit                                tvd vs curl
#   5. the longest event-loop gap of a download at full loopback speed, part table saved on the disk
#      worker (as tvd and the program do) vs the same saves on the loop's own thread
#   6. start-up: tvd --help vs curl --help, and tvd get of a 1000-byte file vs aria2c
#   7. write calls of tvd get of 64 MiB (strace -f -c -e pwrite64): on case 1's server, and through a
#      relay that hands each connection's bytes on in 4 KiB pieces, as a distant link brings them
# Every output is compared with its source byte for byte. Run by hand:
#   bench/download_bench.sh [BUILD_DIR] [RUNS]      (default: build, 5)
# CASES="1 3" runs only the cases listed (default: all); ACCESS_LOG=FILE keeps nginx's access log
# (one line per request: connection serial number, status, range asked for, bytes sent, time taken).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
RUNS=${2:-5}
CASES=${CASES:-1 2 3 4 5 6 7}
want() { [[ " $CASES " == *" $1 "* ]]; }
TVD=$BUILD/bin/tvd
PATH=$PATH:/usr/sbin
for tool in nginx aria2c curl bc /usr/bin/time; do
  command -v "$tool" >/dev/null 2>&1 || { echo "missing: $tool" >&2; exit 2; }
done
[ -x "$TVD" ] || { echo "build tvd first: $TVD" >&2; exit 2; }

WORK=$(mktemp -d /tmp/tvd-bench.XXXXXX)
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

PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$WORK/www" "$WORK/tmp" "$WORK/home" "$WORK/out"
USER_LINE=""
[ "$(id -u)" = 0 ] && USER_LINE="user root;"
cat >"$WORK/nginx.conf" <<CONF
worker_processes 1;
pid $WORK/nginx.pid;
error_log $WORK/error.log;
$USER_LINE
events { worker_connections 1024; }
http {
  log_format ranges '\$connection \$status "\$http_range" \$body_bytes_sent \$request_time \$uri';
  access_log ${ACCESS_LOG:-off}${ACCESS_LOG:+ ranges};
  client_body_temp_path $WORK/tmp/b; proxy_temp_path $WORK/tmp/p;
  fastcgi_temp_path $WORK/tmp/f; uwsgi_temp_path $WORK/tmp/u; scgi_temp_path $WORK/tmp/s;
  default_type application/octet-stream;
  sendfile on;
  # Connection serial numbers ending in 0 or 5: one connection in five is slow.
  map \$connection \$uneven_rate { "~[05]\$" 200k; default 2m; }
  server {
    listen 127.0.0.1:$PORT;
    location /files/ { alias $WORK/www/; }
    location /limited/ { alias $WORK/www/; limit_rate 1m; }
    location /uneven/ { alias $WORK/www/; limit_rate \$uneven_rate; }
  }
}
CONF
{ want 1 || want 2; } && head -c $((24 * 1024 * 1024)) /dev/urandom >"$WORK/www/f24.bin"
want 3 && for i in 1 2 3; do head -c $((24 * 1024 * 1024)) /dev/urandom >"$WORK/www/m$i.bin"; done
{ want 4 || want 5; } && head -c $((1024 * 1024 * 1024)) /dev/urandom >"$WORK/www/f1g.bin"
want 7 && head -c $((64 * 1024 * 1024)) /dev/urandom >"$WORK/www/f64.bin"
head -c 1000 /dev/urandom >"$WORK/www/f1k.bin"
URL=http://127.0.0.1:$PORT

start_nginx() {
  stop_nginx
  rm -f "$WORK/nginx.pid"
  nginx -p "$WORK" -c "$WORK/nginx.conf" -g 'daemon off;' &
  NGINX_PID=$!
  # The pid file comes after the listening socket; no test connection, which would take a number.
  for _ in $(seq 200); do [ -s "$WORK/nginx.pid" ] && break; sleep 0.02; done
  sleep 0.05
}

# once COMMAND...: one run on a fresh nginx; wall seconds and peak RSS (KiB) into $WALL and $RSS.
once() {
  start_nginx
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

TVDGET=("$TVD" --home "$WORK/home" get --dir "$WORK/out")
ARIA=(aria2c -q --allow-overwrite=true --file-allocation=none --dir "$WORK/out")

# pair NAME PEER_NAME FILES -- TVD_ARGS... -- PEER_COMMAND...: RUNS alternating runs of each
# (TVD_ARGS follow "tvd get --dir OUT"; with TVD_ARGS starting with "--bare" they are the whole command).
pair() {
  local name=$1 peer=$2 files=$3; shift 3
  local tvdargs=() peercmd=() tvdcmd=("${TVDGET[@]}")
  [ "$1" = -- ] && shift
  if [ "$1" = --bare ]; then tvdcmd=(); shift; fi
  while [ "$1" != -- ]; do tvdargs+=("$1"); shift; done
  shift
  peercmd=("$@")
  local tw=() tr=() pw=() pr=()
  for _ in $(seq "$RUNS"); do
    once "${tvdcmd[@]}" "${tvdargs[@]}"; for f in $files; do check "$f"; done; tw+=("$WALL"); tr+=("$RSS")
    once "${peercmd[@]}"; for f in $files; do check "$f"; done; pw+=("$WALL"); pr+=("$RSS")
  done
  local t p
  t=$(median "${tw[@]}"); p=$(median "${pw[@]}")
  printf '  %-44s tvd %6.3f s (%5.1f MiB)   %-24s %6.3f s (%5.1f MiB)   tvd/peer %s\n' "$name" "$t" \
    "$(echo "$(median "${tr[@]}") / 1024" | bc -l)" "$peer" "$p" "$(echo "$(median "${pr[@]}") / 1024" | bc -l)" \
    "$(echo "scale=2; $t / $p" | bc -l)"
}

echo "Medians of $RUNS alternating runs:"
want 1 && pair "1. 24 MiB, 1 MiB/s per connection" "aria2c -x5 -s5 -k1M" f24.bin \
  -- "$URL/limited/f24.bin" -- "${ARIA[@]}" -x5 -s5 -k1M "$URL/limited/f24.bin"
want 2 && pair "2. 24 MiB, uneven connections" "aria2c -x5 -s5 -k1M" f24.bin \
  -- "$URL/uneven/f24.bin" -- "${ARIA[@]}" -x5 -s5 -k1M "$URL/uneven/f24.bin"
printf '%s\n' "$URL/limited/m1.bin" "$URL/limited/m2.bin" "$URL/limited/m3.bin" >"$WORK/list.txt"
want 3 && pair "3. three 24 MiB files, 1 MiB/s per connection" "aria2c -j3 -x5 -s5 -k1M" "m1.bin m2.bin m3.bin" \
  -- "$URL/limited/m1.bin" "$URL/limited/m2.bin" "$URL/limited/m3.bin" \
  -- "${ARIA[@]}" -j3 -x5 -s5 -k1M -i "$WORK/list.txt"
want 4 && pair "4. 1 GiB, no limit" "curl" f1g.bin \
  -- "$URL/files/f1g.bin" -- curl -s -o "$WORK/out/f1g.bin" "$URL/files/f1g.bin"
echo "  targets: 1. <= 1.25   2. <= 1.0   3. <= 1.1   4. <= 0.8 with tvd under 32 MiB"

LOOPGAP=$BUILD/bin/tvd_loopgap
want 5 && cmake --build "$BUILD" --target tvd_loopgap >/dev/null
want 5 && echo "5. longest event-loop gap, 1 GiB at full speed, part table saved every 200 ms"
if ! want 5; then
  :
elif [ -x "$LOOPGAP" ]; then
  start_nginx
  for round in 1 2; do
    for mode in worker on-loop; do
      rm -rf "$WORK/out" && mkdir -p "$WORK/out"
      sync
      args=()
      [ "$mode" = on-loop ] && args=(--on-loop)
      printf '  %-10s %s\n' "$mode" "$("$LOOPGAP" "${args[@]}" "$URL/files/f1g.bin" "$WORK/out" 200)"
      check f1g.bin
    done
  done
  echo "  (target: worker under 50 ms)"
else
  echo "  tvd_loopgap could not be built (cmake --build $BUILD --target tvd_loopgap)"
fi

if want 6; then
  echo "6. start-up (medians of $RUNS alternating runs)"
  pair "tvd --help" "curl --help" "" -- --bare "$TVD" --help -- curl --help
  pair "tvd get of a 1000-byte file" "aria2c" f1k.bin -- "$URL/files/f1k.bin" -- "${ARIA[@]}" "$URL/files/f1k.bin"
  echo "  targets: tvd --help under 30 ms and 20 MiB; tvd get <= 2 x aria2c"
fi

if want 7; then
  echo "7. pwrite64 calls of tvd get of 64 MiB"
  if ! command -v strace >/dev/null 2>&1; then
    echo "  strace is not installed"
  else
    start_nginx
    RELAY_PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
    python3 - "$PORT" "$RELAY_PORT" <<'PY' &
import socket, sys, threading, time
upstream, port = int(sys.argv[1]), int(sys.argv[2])
server = socket.create_server(("127.0.0.1", port))
def pump(src, dst, pieces):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            if not pieces:
                dst.sendall(data)
                continue
            for i in range(0, len(data), 4096):
                dst.sendall(data[i:i + 4096])
                time.sleep(0.0005)
    except OSError:
        pass
    for s in (src, dst):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
while True:
    c, _ = server.accept()
    c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    u = socket.create_connection(("127.0.0.1", upstream))
    threading.Thread(target=pump, args=(c, u, False), daemon=True).start()
    threading.Thread(target=pump, args=(u, c, True), daemon=True).start()
PY
    RELAY_PID=$!
    for _ in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/$RELAY_PORT) 2>/dev/null && break; sleep 0.1; done
    for where in "$URL/limited/f64.bin|case 1's server (limit_rate 1m per connection)" \
                 "http://127.0.0.1:$RELAY_PORT/files/f64.bin|4 KiB pieces through the relay"; do
      rm -rf "$WORK/out" && mkdir -p "$WORK/out"
      strace -f -c -e trace=pwrite64 -o "$WORK/strace.txt" "${TVDGET[@]}" "${where%%|*}" >/dev/null 2>&1
      check f64.bin
      calls=$(awk '$NF == "pwrite64" { print $4 }' "$WORK/strace.txt")
      printf '  %-52s %6s calls, %7.1f KiB each\n' "${where#*|}" "$calls" "$(echo "65536 / $calls" | bc -l)"
    done
    kill "$RELAY_PID" 2>/dev/null || true
    wait "$RELAY_PID" 2>/dev/null || true
  fi
fi
