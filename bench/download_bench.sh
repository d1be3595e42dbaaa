#!/usr/bin/env bash
# Compares `tvd get` with aria2c and curl on a local nginx, in one run:
#   1. a 24 MiB file with a per-connection limit of 1 MiB/s (tvd vs aria2c -x5 -s5 vs curl)
#   2. a 512 MiB file without a limit (tvd vs curl, aria2c shown too)
#   3. three 24 MiB files at once from one host, limited (tvd vs aria2c -j3 -x5 -s5)
#   4. the longest event-loop gap of a download at full loopback speed, part table saved on the disk
#      worker (as tvd and the program do) vs the same saves on the loop's own thread
# Prints wall-time ratios and peak memory (maximum resident set size). Run by hand:
#   bench/download_bench.sh [BUILD_DIR]      (default: build)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
TVD=$BUILD/bin/tvd
for tool in nginx aria2c curl /usr/bin/time; do
  command -v "$tool" >/dev/null 2>&1 || [ -x "$tool" ] || PATH=$PATH:/usr/sbin
  command -v "$tool" >/dev/null 2>&1 || { echo "missing: $tool" >&2; exit 2; }
done
[ -x "$TVD" ] || { echo "build tvd first: $TVD" >&2; exit 2; }

WORK=$(mktemp -d /tmp/tvd-bench.XXXXXX)
NGINX_PID=
cleanup() {
  [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$WORK/www" "$WORK/tmp" "$WORK/home" "$WORK/out"
USER_LINE=""
[ "$(id -u)" = 0 ] && USER_LINE="user root;"
cat >"$WORK/nginx.conf" <<EOF
worker_processes 2;
pid $WORK/nginx.pid;
error_log $WORK/error.log;
$USER_LINE
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $WORK/tmp/b; proxy_temp_path $WORK/tmp/p;
  fastcgi_temp_path $WORK/tmp/f; uwsgi_temp_path $WORK/tmp/u; scgi_temp_path $WORK/tmp/s;
  default_type application/octet-stream;
  sendfile on;
  server {
    listen 127.0.0.1:$PORT;
    location /files/ { alias $WORK/www/; }
    location /limited/ { alias $WORK/www/; limit_rate 1m; }
  }
}
EOF
head -c $((24 * 1024 * 1024)) /dev/urandom >"$WORK/www/f24.bin"
for i in 1 2 3; do head -c $((24 * 1024 * 1024)) /dev/urandom >"$WORK/www/m$i.bin"; done
head -c $((512 * 1024 * 1024)) /dev/urandom >"$WORK/www/f512.bin"
nginx -p "$WORK" -c "$WORK/nginx.conf" -g 'daemon off;' &
NGINX_PID=$!
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$PORT/files/f24.bin" && break; sleep 0.1; done
URL=http://127.0.0.1:$PORT

# run NAME COMMAND...: wall seconds and peak RSS (KiB) into $WALL and $RSS; output folder emptied first.
run() {
  local name=$1; shift
  rm -rf "$WORK/out" && mkdir -p "$WORK/out"
  /usr/bin/time -f '%e %M' -o "$WORK/time.txt" "$@" >/dev/null 2>"$WORK/$name.err" || {
    echo "$name failed:" >&2; tail -5 "$WORK/$name.err" >&2; exit 1; }
  read -r WALL RSS <"$WORK/time.txt"
  printf '  %-34s %8.2f s  %8.1f MiB peak\n' "$name" "$WALL" "$(echo "$RSS / 1024" | bc -l)"
}
check() { cmp -s "$WORK/www/$1" "$WORK/out/$2" || { echo "  !! $2 differs from the source" >&2; exit 1; }; }
ratio() { echo "scale=2; $1 / $2" | bc -l; }

TVDGET=("$TVD" --home "$WORK/home" get --dir "$WORK/out")
ARIA=(aria2c -q --allow-overwrite=true --file-allocation=none --dir "$WORK/out")

echo "1. 24 MiB, 1 MiB/s per connection"
run "tvd get" "${TVDGET[@]}" "$URL/limited/f24.bin"; check f24.bin f24.bin; T1=$WALL; M1=$RSS
run "aria2c -x5 -s5" "${ARIA[@]}" -x5 -s5 "$URL/limited/f24.bin"; check f24.bin f24.bin; A1=$WALL
run "curl" curl -s -o "$WORK/out/f24.bin" "$URL/limited/f24.bin"; check f24.bin f24.bin; C1=$WALL
# aria2c splits only pieces of at least 20 MiB by default; with 1 MiB pieces it uses all 5 connections,
# and every new piece is a new reply that nginx's limit_rate lets start with a burst (shown for reference).
run "aria2c -x5 -s5 -k1M" "${ARIA[@]}" -x5 -s5 -k1M "$URL/limited/f24.bin"; check f24.bin f24.bin; K1=$WALL

echo "2. 512 MiB, no limit"
run "tvd get" "${TVDGET[@]}" "$URL/files/f512.bin"; check f512.bin f512.bin; T2=$WALL; M2=$RSS
run "aria2c -x5 -s5" "${ARIA[@]}" -x5 -s5 "$URL/files/f512.bin"; check f512.bin f512.bin; A2=$WALL
run "curl" curl -s -o "$WORK/out/f512.bin" "$URL/files/f512.bin"; check f512.bin f512.bin; C2=$WALL

echo "3. three 24 MiB files at once, 1 MiB/s per connection"
run "tvd get (3 files)" "${TVDGET[@]}" "$URL/limited/m1.bin" "$URL/limited/m2.bin" "$URL/limited/m3.bin"
for i in 1 2 3; do check m$i.bin m$i.bin; done; T3=$WALL; M3=$RSS
printf '%s\n' "$URL/limited/m1.bin" "$URL/limited/m2.bin" "$URL/limited/m3.bin" >"$WORK/list.txt"
run "aria2c -j3 -x5 -s5" "${ARIA[@]}" -j3 -x5 -s5 -i "$WORK/list.txt"; for i in 1 2 3; do check m$i.bin m$i.bin; done
A3=$WALL
run "aria2c -j3 -x5 -s5 -k1M" "${ARIA[@]}" -j3 -x5 -s5 -k1M -i "$WORK/list.txt"; for i in 1 2 3; do check m$i.bin m$i.bin; done
K3=$WALL

echo "4. longest event-loop gap, 512 MiB at full speed, part table saved every 200 ms"
LOOPGAP=$BUILD/bin/tvd_loopgap
if [ -x "$LOOPGAP" ]; then
  for round in 1 2; do
    for mode in worker on-loop; do
      rm -rf "$WORK/out" && mkdir -p "$WORK/out"
      args=()
      [ "$mode" = on-loop ] && args=(--on-loop)
      printf '  %-10s %s\n' "$mode" "$("$LOOPGAP" "${args[@]}" "$URL/files/f512.bin" "$WORK/out" 200)"
      check f512.bin f512.bin
    done
  done
  echo "  (target: worker under 50 ms)"
else
  echo "  build tvd_loopgap first (it is built with the tests)"
fi

echo
echo "Ratios (wall time; above 1 means tvd is faster):"
echo "  limited:   aria2c/tvd = $(ratio "$A1" "$T1")   (target >= 1)    curl/tvd = $(ratio "$C1" "$T1")   (target >= 4.5)"
echo "  unlimited: curl/tvd   = $(ratio "$C2" "$T2")   (target >= 1)    aria2c/tvd = $(ratio "$A2" "$T2")"
echo "  3 files:   aria2c/tvd = $(ratio "$A3" "$T3")   (target >= 1)"
echo "  with -k1M: aria2c/tvd = $(ratio "$K1" "$T1") (one file), $(ratio "$K3" "$T3") (three files)"
echo "Peak memory of tvd: $((M1 / 1024)) / $((M2 / 1024)) / $((M3 / 1024)) MiB   (target < 64)"
