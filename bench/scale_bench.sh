#!/usr/bin/env bash
# Many and small downloads side by side with their peers, on a local nginx, in one run; medians of
# RUNS runs (default 5) of each, tvd and the peer in turn:
#   1. 200 files of 100 KiB in one `tvd get`      vs aria2c -j5 -i LIST, and a curl loop
#   2. 400 files of 100 KiB under `ulimit -n 1024` (tvd only: how many arrive, exit status)
#   3. CPU per byte: 16 MiB behind limit_rate 4m per connection (tvd takes five)   vs curl (one)
#   4. 10 / 100 / 1000 addresses that fail (404) in one `tvd get`: wall and CPU, growth per 10x
#   5. CPU per byte, one connection each (`tvd get --connections 1` vs curl): 64 MiB behind
#      limit_rate 4m, and 64 MiB over a distant link (bench/slowlink.py: 25 ms each way, 100 Mbit/s)
# Prints wall, user+sys CPU and peak memory (from /usr/bin/time) and the ratios tvd / peer. Every
# file is compared with its source. Run by hand:
#   bench/scale_bench.sh [BUILD_DIR] [RUNS]      (default: build, 5)
# CASES="1 3" runs only the cases listed.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
RUNS=${2:-5}
CASES=${CASES:-1 2 3 4 5}
want() { [[ " $CASES " == *" $1 "* ]]; }
TVD=$BUILD/bin/tvd
PATH=$PATH:/usr/sbin
for tool in nginx aria2c curl /usr/bin/time python3; do
  command -v "$tool" >/dev/null 2>&1 || { echo "missing: $tool" >&2; exit 2; }
done
[ -x "$TVD" ] || { echo "build tvd first: $TVD" >&2; exit 2; }

WORK=$(mktemp -d /tmp/tvd-scale.XXXXXX)
cleanup() {
  [ -f "$WORK/nginx.pid" ] && kill "$(cat "$WORK/nginx.pid")" 2>/dev/null || true
  [ -n "${LINK_PID:-}" ] && kill "$LINK_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$WORK/www" "$WORK/tmp" "$WORK/home"
USER_LINE=""
[ "$(id -u)" = 0 ] && USER_LINE="user root;"
cat >"$WORK/nginx.conf" <<CONF
worker_processes 1;
pid $WORK/nginx.pid;
error_log $WORK/error.log;
$USER_LINE
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $WORK/tmp/b; proxy_temp_path $WORK/tmp/p;
  fastcgi_temp_path $WORK/tmp/f; uwsgi_temp_path $WORK/tmp/u; scgi_temp_path $WORK/tmp/s;
  keepalive_requests 100000;
  server {
    listen 127.0.0.1:$PORT;
    root $WORK/www;
    location /slow/ { alias $WORK/www/; limit_rate 4m; }
  }
}
CONF
head -c 102400 /dev/urandom >"$WORK/www/small.bin"
for i in $(seq 1 400); do cp "$WORK/www/small.bin" "$WORK/www/s$i.bin"; done
head -c $((16 << 20)) /dev/urandom >"$WORK/www/big.bin"
want 5 && head -c $((64 << 20)) /dev/urandom >"$WORK/www/big64.bin"
nginx -c "$WORK/nginx.conf" -p "$WORK/"
URL=http://127.0.0.1:$PORT
for i in $(seq 1 200); do echo "$URL/s$i.bin"; done >"$WORK/list200"
for i in $(seq 1 400); do echo "$URL/s$i.bin"; done >"$WORK/list400"

# run NAME CMD...: RUNS runs into $WORK/NAME.times ("wall cpu peakKiB" a line); the command runs in
# a fresh folder $WORK/o, whose files check() compares.
run() {
  local name=$1
  shift
  : >"$WORK/$name.times"
  for _ in $(seq 1 "$RUNS"); do
    rm -rf "$WORK/o" && mkdir -p "$WORK/o"
    sync
    /usr/bin/time -f "%e %U %S %M" -o "$WORK/t" "$@" >/dev/null 2>&1 || true
    # (a first line "Command exited with non-zero status N" is not a figure)
    tail -n 1 "$WORK/t" | awk '{ printf "%s %.3f %s\n", $1, $2 + $3, $4 }' >>"$WORK/$name.times"
  done
}
median() { sort -n -k"$2" "$WORK/$1.times" | awk -v k="$2" '{ a[NR] = $k } END { print a[int((NR + 1) / 2)] }'; }
report() {
  printf '  %-34s wall %6.3f s   cpu %6.3f s   peak %5d MiB\n' "$1" "$(median "$1" 1)" "$(median "$1" 2)" \
    $(($(median "$1" 3) / 1024))
}
ratio() {
  printf '  %-34s wall %.2f x   cpu %.2f x\n' "$1 / $2" \
    "$(echo "$(median "$1" 1) $(median "$2" 1)" | awk '{ print $1 / $2 }')" \
    "$(echo "$(median "$1" 2) $(median "$2" 2)" | awk '{ print $1 / $2 }')"
}
check() {
  local n=0
  for f in "$WORK"/o/*; do cmp -s "$f" "$WORK/www/${2:-$(basename "$f")}" && n=$((n + 1)); done
  [ "$n" = "$1" ] || echo "  !! $n of $1 files arrived intact"
}

if want 1; then
  echo "1. 200 x 100 KiB"
  run tvd200 "$TVD" get --home "$WORK/home" --dir "$WORK/o" $(cat "$WORK/list200")
  check 200
  run aria200 aria2c -q -j5 -d "$WORK/o" -i "$WORK/list200"
  check 200
  run curl200 sh -c "cd '$WORK/o' && for u in \$(cat '$WORK/list200'); do curl -s -O \"\$u\"; done"
  check 200
  report tvd200
  report aria200
  report curl200
  ratio tvd200 aria200
  ratio tvd200 curl200
fi

if want 2; then
  echo "2. 400 x 100 KiB under ulimit -n 1024"
  run tvd400 sh -c "ulimit -n 1024 && exec '$TVD' get --home '$WORK/home' --dir '$WORK/o' \$(cat '$WORK/list400')"
  check 400
  report tvd400
fi

if want 3; then
  echo "3. 16 MiB, limit_rate 4m per connection"
  run tvdbig "$TVD" get --home "$WORK/home" --dir "$WORK/o" "$URL/slow/big.bin"
  check 1
  run curlbig curl -s -o "$WORK/o/big.bin" "$URL/slow/big.bin"
  check 1
  report tvdbig
  report curlbig
  ratio tvdbig curlbig
fi

if want 4; then
  echo "4. addresses that fail (404)"
  for n in 10 100 1000; do
    args=()
    for i in $(seq 1 "$n"); do args+=("$URL/none$i.bin"); done
    run "fail$n" "$TVD" get --home "$WORK/home" --dir "$WORK/o" "${args[@]}"
    report "fail$n"
  done
  ratio fail100 fail10
  ratio fail1000 fail100
fi

if want 5; then
  echo "5. CPU per byte, one connection: 64 MiB"
  run tvdrate "$TVD" get --home "$WORK/home" --dir "$WORK/o" --connections 1 "$URL/slow/big64.bin"
  check 1
  run curlrate curl -s -o "$WORK/o/big64.bin" "$URL/slow/big64.bin"
  check 1
  LINK_PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  python3 "$ROOT/bench/slowlink.py" "$LINK_PORT" "$PORT" 25 100 &
  LINK_PID=$!
  for _ in $(seq 1 50); do curl -s -o /dev/null "http://127.0.0.1:$LINK_PORT/small.bin" && break; sleep 0.1; done
  run tvdlink "$TVD" get --home "$WORK/home" --dir "$WORK/o" --connections 1 "http://127.0.0.1:$LINK_PORT/big64.bin"
  check 1
  run curllink curl -s -o "$WORK/o/big64.bin" "http://127.0.0.1:$LINK_PORT/big64.bin"
  check 1
  report tvdrate
  report curlrate
  ratio tvdrate curlrate
  report tvdlink
  report curllink
  ratio tvdlink curllink
fi
