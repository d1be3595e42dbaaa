#!/usr/bin/env bash
# Start-up and memory of tvd against peer tools, in one run, on a local nginx:
#   1. tvd --help                  vs curl --help
#   2. tvd get of a 1000-byte file vs aria2c
#   3. tvd get of a 512 MiB file   vs curl      (peak memory is the figure that matters here)
#   4. the window program          vs a minimal Qt Widgets window of the same size, same Qt (built
#      here: bench/minimal_window.cpp), under one Xvfb: exec to the map of the first top-level
#      window (bench/map_timer.cpp), then after 2 s idle its resident memory, threads and the
#      shared objects mapped; the minimal window also with one label (its fonts loaded). Needs Xvfb;
#      skipped without it.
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
XVFB_PID=
cleanup() {
  [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null || true
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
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

# gui_once KEY PROGRAM ARGS...: one start on the bench's display; appends the milliseconds to the
# first map to KEY.map, and after 2 s idle the resident KiB, threads and shared objects mapped.
gui_once() {
  local key=$1; shift
  local out us pid
  out=$(DISPLAY=$GUI_DISPLAY "$BUILD/bin/map_timer" "$@" 2>"$WORK/$key.err") || {
    echo "$key failed:" >&2; tail -5 "$WORK/$key.err" >&2; exit 1; }
  read -r us pid <<<"$out"
  echo "$us / 1000" | bc -l >>"$WORK/$key.map"
  sleep 2
  awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" >>"$WORK/$key.rss"
  awk '/^Threads:/ {print $2}' "/proc/$pid/status" >>"$WORK/$key.thr"
  grep -o '/[^ ]*\.so[^ ]*' "/proc/$pid/maps" | sort -u | tee "$WORK/$key.maps" | wc -l >>"$WORK/$key.so"
  grep -c 'libav\|libsw\|libSDL\|libtvd_gui_media' "$WORK/$key.maps" >>"$WORK/$key.media" || true
  kill "$pid"
  # The program is the timer's child, not ours: wait for it to go before the next start.
  while [ -e "/proc/$pid" ]; do sleep 0.05; done
}
gui_report() {
  local ms
  ms=$(median "$WORK/$2.map")
  printf '  %-32s %8.1f ms  %7.1f MiB  %3s threads  %4s shared objects (%s of FFmpeg/SDL)' "$1" "$ms" \
    "$(echo "$(median "$WORK/$2.rss") / 1024" | bc -l)" "$(median "$WORK/$2.thr")" "$(median "$WORK/$2.so")" \
    "$(median "$WORK/$2.media")"
  [ -z "${3:-}" ] || printf '   / minimal: %s' "$(ratio "$ms" "$(median "$WORK/$3.map")")"
  echo
}

echo "4. the window: exec to mapped, then 2 s idle, vs a minimal Qt Widgets window"
if command -v Xvfb >/dev/null 2>&1 && cmake --build "$BUILD" --target minimal_window map_timer >/dev/null 2>&1; then
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$WORK/display" 2>/dev/null &
  XVFB_PID=$!
  for _ in $(seq 100); do [ -s "$WORK/display" ] && break; sleep 0.1; done
  GUI_DISPLAY=:$(cat "$WORK/display")
  printf '[Update]\nProductSite=http://127.0.0.1:9\n' >"$WORK/home/config.ini"
  cp "$WORK/home/config.ini" "$WORK/home2/config.ini"
  gui_once warm.tvd "$BUILD/bin/TovelVideoDownload" --home "$WORK/home"  # first start: folders, caches
  [ -z "$OTHER" ] || gui_once warm.other "$OTHER/bin/TovelVideoDownload" --home "$WORK/home2"
  for _ in $(seq "$RUNS"); do
    gui_once gui.min "$BUILD/bin/minimal_window"
    gui_once gui.text "$BUILD/bin/minimal_window" --text
    gui_once gui.tvd "$BUILD/bin/TovelVideoDownload" --home "$WORK/home"
    [ -z "$OTHER" ] || gui_once gui.other "$OTHER/bin/TovelVideoDownload" --home "$WORK/home2"
  done
  gui_report "TovelVideoDownload" gui.tvd gui.min
  [ -z "$OTHER" ] || gui_report "TovelVideoDownload (other build)" gui.other gui.min
  gui_report "minimal Qt window" gui.min
  gui_report "minimal window with one label" gui.text gui.min
else
  echo "  skipped: Xvfb is not installed, or minimal_window / map_timer (libxcb) cannot be built"
fi

echo
echo "Targets: tvd --help under 30 ms and 20 MiB; tvd get of 1000 bytes within 2 x aria2c's time;"
echo "the window mapped within 1.5 x the minimal window's time, idle under 50 MiB."
