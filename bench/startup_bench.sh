#!/usr/bin/env bash
# Start-up and memory of tvd against peer tools, in one run, on a local nginx:
#   1. tvd --help                  vs curl --help
#   2. tvd get of a 1000-byte file vs aria2c
#   3. tvd get of a 512 MiB file   vs curl      (peak memory is the figure that matters here)
# Each pair runs in turn (tvd, peer, tvd, peer, ...) RUNS times; prints medians of wall time and
# peak resident memory, and tvd / peer. Run by hand:
#   bench/startup_bench.sh [BUILD_DIR] [RUNS] [OTHER_BUILD_DIR]
# BUILD_DIR defaults to build, RUNS to 5. OTHER_BUILD_DIR, a second build (say, of an older commit),
# joins the same alternation so both builds are measured under the same conditions.
set -euo pipefail
export LC_ALL=C

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
RUNS=${2:-5}
OTHER=${3:-}
PATH=$PATH:/usr/sbin
for tool in nginx aria2c curl cmp python3 /usr/bin/time; do
  command -v "$tool" >/dev/null 2>&1 || { echo "missing: $tool" >&2; exit 2; }
done
TVD=$BUILD/bin/tvd
[ -x "$TVD" ] || { echo "build tvd first: $TVD" >&2; exit 2; }
[ -z "$OTHER" ] || [ -x "$OTHER/bin/tvd" ] || { echo "no tvd in $OTHER/bin" >&2; exit 2; }

WORK=$(mktemp -d /tmp/tvd-startup.XXXXXX)
NGINX_PID=
cleanup() {
  [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$WORK/www" "$WORK/tmp" "$WORK/home" "$WORK/home2"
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
  }
}
EOF
head -c 1000 /dev/urandom >"$WORK/www/small.bin"
head -c $((512 * 1024 * 1024)) /dev/urandom >"$WORK/www/f512.bin"
nginx -p "$WORK" -c "$WORK/nginx.conf" -g 'daemon off;' &
NGINX_PID=$!
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$PORT/files/small.bin" && break; sleep 0.1; done
URL=http://127.0.0.1:$PORT/files

# once KEY OUTFILE COMMAND...: one run; appends wall milliseconds to $WORK/KEY.ms and peak RSS (KiB)
# to $WORK/KEY.kb. OUTFILE (or -) is the file the command writes, removed before the run and
# compared with its source after it.
once() {
  local key=$1 outfile=$2; shift 2
  [ "$outfile" = - ] || rm -rf "$(dirname "$outfile")"
  [ "$outfile" = - ] || mkdir -p "$(dirname "$outfile")"
  local t0=$EPOCHREALTIME
  /usr/bin/time -f '%M' -o "$WORK/rss.txt" "$@" >/dev/null 2>"$WORK/$key.err" || {
    echo "$key failed:" >&2; tail -5 "$WORK/$key.err" >&2; exit 1; }
  local t1=$EPOCHREALTIME
  echo "(${t1/./} - ${t0/./}) / 1000" | bc >>"$WORK/$key.ms"
  cat "$WORK/rss.txt" >>"$WORK/$key.kb"
  [ "$outfile" = - ] || cmp -s "$outfile" "$WORK/www/$(basename "$outfile")" || {
    echo "$key: $outfile differs from the source" >&2; exit 1; }
}
median() { sort -n "$1" | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
ratio() { printf '%.2f' "$(echo "$1 / $2" | bc -l)"; }
# report LABEL KEY [PEER_KEY]
report() {
  local ms kb
  ms=$(median "$WORK/$2.ms"); kb=$(median "$WORK/$2.kb")
  printf '  %-32s %8s ms  %7.1f MiB' "$1" "$ms" "$(echo "$kb / 1024" | bc -l)"
  if [ -n "${3:-}" ]; then
    printf '   tvd / peer: time %s, memory %s' "$(ratio "$ms" "$(median "$WORK/$3.ms")")" \
      "$(ratio "$kb" "$(median "$WORK/$3.kb")")"
  fi
  echo
}

ARIA=(aria2c -q --allow-overwrite=true --file-allocation=none)
# case NAME FILE PEER...: RUNS rounds of tvd (and the other build) against the peer command.
bench_get() {
  local name=$1 file=$2; shift 2
  for _ in $(seq "$RUNS"); do
    once "$name.tvd" "$WORK/out/tvd/$file" "$TVD" --home "$WORK/home" get --dir "$WORK/out/tvd" "$URL/$file"
    [ -z "$OTHER" ] || once "$name.other" "$WORK/out/other/$file" \
      "$OTHER/bin/tvd" --home "$WORK/home2" get --dir "$WORK/out/other" "$URL/$file"
    once "$name.peer" "$WORK/out/peer/$file" "$@" "$URL/$file"
  done
}

echo "Runs per command: $RUNS (medians)"
echo "1. tvd --help vs curl --help"
for _ in $(seq "$RUNS"); do
  once help.tvd - "$TVD" --help
  [ -z "$OTHER" ] || once help.other - "$OTHER/bin/tvd" --help
  once help.peer - curl --help
done
report "tvd --help" help.tvd help.peer
[ -z "$OTHER" ] || report "tvd --help (other build)" help.other help.peer
report "curl --help" help.peer

echo "2. a 1000-byte file: tvd get vs aria2c"
bench_get small small.bin "${ARIA[@]}" -d "$WORK/out/peer"
report "tvd get" small.tvd small.peer
[ -z "$OTHER" ] || report "tvd get (other build)" small.other small.peer
report "aria2c" small.peer

echo "3. a 512 MiB file: tvd get vs curl"
bench_get big f512.bin curl -s -o "$WORK/out/peer/f512.bin"
report "tvd get" big.tvd big.peer
[ -z "$OTHER" ] || report "tvd get (other build)" big.other big.peer
report "curl" big.peer

echo
echo "Targets: tvd --help under 30 ms and 20 MiB; tvd get of 1000 bytes within 2 x aria2c's time."
