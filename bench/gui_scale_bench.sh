#!/usr/bin/env bash
# The window at scale, on a local nginx and a private Xvfb; medians of RUNS runs (default 5):
#   1. saved tasks 10 / 100 / 1,000 / 10,000, all failing (404): the real program's threads and
#      descriptors once every task has failed, against the same program with an empty list; the
#      Download tab's widgets (gui_scale_bench) for the window thread's longest gap while they load
#   2. 10,000 saved tasks in turn failing, finishing, paused with a part table and waiting: the
#      real program under `ulimit -n 1024` (alive after the load, clean exit), the widgets' longest gap
#   3. FileList.cfg of 0 / 100 / 1,000 / 10,000 files: the real program's start (exec to its first
#      window mapped, seen by xev on the root window) and exit (SIGTERM to its end); the file list
#      widget's load-and-paint and save
#   4. search results 100 / 1,000 (pages of 100 results): the Search tab's widgets from the click to
#      the last row, against `tvd search` of the same pages
# Growth per 10x is printed after each series. Inputs are written by the program's own writers
# (gui_scale_bench write-tasks / write-files). Run by hand:
#   bench/gui_scale_bench.sh [BUILD_DIR] [RUNS]      (default: build, 5)
# CASES="1 3" runs only the cases listed; SIZES="10 100" narrows the series of cases 1 and 3; KEEP=1
# keeps the work folder.
set -euo pipefail
export LC_ALL=C

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
RUNS=${2:-5}
CASES=${CASES:-1 2 3 4}
want() { [[ " $CASES " == *" $1 "* ]]; }
PATH=$PATH:/usr/sbin
for tool in nginx Xvfb xev python3 curl; do
  command -v "$tool" >/dev/null 2>&1 || { echo "missing: $tool" >&2; exit 2; }
done
cmake --build "$BUILD" --target gui_scale_bench TovelVideoDownload tvd >/dev/null
HELPER=$BUILD/bin/gui_scale_bench
APP=$BUILD/bin/TovelVideoDownload
TVD=$BUILD/bin/tvd

WORK=$(mktemp -d /tmp/tvd-guiscale.XXXXXX)
XVFB_PID=
cleanup() {
  [ -f "$WORK/nginx.pid" ] && kill "$(cat "$WORK/nginx.pid")" 2>/dev/null || true
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
  [ -n "${KEEP:-}" ] && echo "kept: $WORK" || rm -rf "$WORK"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
PORT=$(free_port)
mkdir -p "$WORK/www/files" "$WORK/www/pages" "$WORK/tmp"
USER_LINE=""
[ "$(id -u)" = 0 ] && USER_LINE="user root;"
cat >"$WORK/nginx.conf" <<CONF
worker_processes 1;
pid $WORK/nginx.pid;
error_log $WORK/error.log;
$USER_LINE
events { worker_connections 4096; }
http {
  log_format st '\$status';
  access_log $WORK/access.log st;
  client_body_temp_path $WORK/tmp/b; proxy_temp_path $WORK/tmp/p;
  fastcgi_temp_path $WORK/tmp/f; uwsgi_temp_path $WORK/tmp/u; scgi_temp_path $WORK/tmp/s;
  keepalive_requests 100000;
  server {
    listen 127.0.0.1:$PORT;
    location /files/ { alias $WORK/www/files/; }
    location /slow/ { alias $WORK/www/files/; limit_rate 64k; }
    location /none/ { return 404; }
    # result pages: /results?search_query=... is page 1, /results?page=N page N
    location = /results { root $WORK/www/pages; try_files /p\$arg_page.html /p.html; }
  }
}
CONF
head -c 10240 /dev/urandom >"$WORK/www/files/small.bin"
head -c $((8 << 20)) /dev/urandom >"$WORK/www/files/big.bin"
head -c $((8 << 20)) /dev/urandom >"$WORK/www/files/w.bin"
nginx -c "$WORK/nginx.conf" -p "$WORK/"
BASE=http://127.0.0.1:$PORT
# Nothing here uses https: no authorities to decode a second after the start, while the runs end.
unset SSL_CERT_FILE SSL_CERT_DIR

DISPLAY_NUM=$((100 + RANDOM % 800))
Xvfb ":$DISPLAY_NUM" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
XVFB_PID=$!
export DISPLAY=:$DISPLAY_NUM
for _ in $(seq 50); do xev -root -event property </dev/null >/dev/null 2>&1 & p=$!; sleep 0.1; kill $p 2>/dev/null && break; done

# A home for the real program: the sites on nginx, no questions at start or exit.
new_home() {
  rm -rf "$1" && mkdir -p "$1/Videos" "$1/.config"
  printf '[Sites]\r\nYouTubeHost=127.0.0.1:%s\r\nYouTubeDomain=127.0.0.1:%s\r\n[Update]\r\nProductSite=http://127.0.0.1:9\r\n[Settings]\r\nCloseAsk=1\r\nCloseApp=1\r\nAutoPlay=0\r\nPlaySound=0\r\nMaxTask=5\r\nSaveDir=%s\r\n' \
    "$PORT" "$PORT" "$1/Videos" >"$1/config.ini"
}
helper() { QT_QPA_PLATFORM=offscreen "$HELPER" "$@"; }

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ms_since() { echo "$(( (${EPOCHREALTIME/./} - $1) / 1000 ))"; }
count() { ls "/proc/$1/$2" 2>/dev/null | wc -l; }
requests() { [ -f "$WORK/access.log" ] && wc -l <"$WORK/access.log" || echo 0; }
growth() { awk -v a="$1" -v b="$2" 'BEGIN { if (a > 0) printf "%.1fx", b / a; else printf "-" }'; }

# start_app HOME: starts the real program; sets APP_PID and START_MS (exec to first window mapped).
start_app() {
  local home=$1 t0
  xev -root -event substructure >"$WORK/xev.log" 2>/dev/null &
  local xev_pid=$!
  sleep 0.2
  t0=${EPOCHREALTIME/./}
  XDG_CONFIG_HOME="$home/.config" QT_QPA_PLATFORM=xcb TVD_HOME="" "$APP" --home "$home" >"$WORK/app.out" 2>&1 &
  APP_PID=$!
  START_MS=
  for _ in $(seq 3000); do
    if grep -q '^MapNotify' "$WORK/xev.log"; then START_MS=$(ms_since "$t0"); break; fi
    kill -0 "$APP_PID" 2>/dev/null || break
    sleep 0.002
  done
  kill "$xev_pid" 2>/dev/null || true
  wait "$xev_pid" 2>/dev/null || true
}
# stop_app: SIGTERM, then the time until the process ended (EXIT_MS) and its status (EXIT_RC).
stop_app() {
  local t0=${EPOCHREALTIME/./}
  kill -TERM "$APP_PID"
  EXIT_RC=0
  wait "$APP_PID" || EXIT_RC=$?
  EXIT_MS=$(ms_since "$t0")
}
# settle N: waits until nginx has seen at least N more requests than at the mark (MARK) and then
# none for two seconds.
settle() {
  local last=-1 now
  for _ in $(seq 600); do
    now=$(requests)
    [ $((now - MARK)) -ge "$1" ] && [ "$now" = "$last" ] && break
    last=$now
    sleep 2
  done
}

if want 1; then
  echo "1. saved tasks that fail (404): the real program after every task failed, the widgets' longest gap"
  H=$WORK/h1
  new_home "$H"
  start_app "$H"
  sleep 2
  T0=$(count "$APP_PID" task) F0=$(count "$APP_PID" fd)
  stop_app
  printf '  %-7s threads %4d  fds %4d\n' empty "$T0" "$F0"
  for n in ${SIZES:-10 100 1000 10000}; do
    new_home "$H"
    helper write-tasks "$H" "$n" "$BASE" failed
    MARK=$(requests)
    start_app "$H"
    settle "$n"
    T=$(count "$APP_PID" task) F=$(count "$APP_PID" fd)
    stop_app
    : >"$WORK/gap"
    for _ in $(seq "$RUNS"); do
      new_home "$H"
      helper write-tasks "$H" "$n" "$BASE" failed
      helper tasks "$H" 600 "$n" >"$WORK/out"
      sed -n 's/.*max_gap_ms=\([0-9]*\).*/\1/p' "$WORK/out" >>"$WORK/gap"
    done
    GAP=$(median <"$WORK/gap")
    eval "GAP1_$n=$GAP"
    printf '  %-7s threads %4d (+%d)  fds %4d (+%d)  exit %5d ms (rc %d)  widgets: longest gap %4d ms  (%s)\n' \
      "$n" "$T" $((T - T0)) "$F" $((F - F0)) "$EXIT_MS" "$EXIT_RC" "$GAP" "$(tail -n 1 "$WORK/out" | tr -d '\n'; echo)"
  done
  printf '  growth per 10x of the longest gap: %s %s %s\n' "$(growth "${GAP1_10:-0}" "${GAP1_100:-0}")" \
    "$(growth "${GAP1_100:-0}" "${GAP1_1000:-0}")" "$(growth "${GAP1_1000:-0}" "${GAP1_10000:-0}")"
fi

if want 2; then
  echo "2. 10,000 saved tasks in four states under ulimit -n 1024"
  H=$WORK/h2
  new_home "$H"
  helper write-tasks "$H" 10000 "$BASE" mixed "$WORK/www/files"
  (ulimit -n 1024 && start_app "$H" && sleep 10 && {
    if kill -0 "$APP_PID" 2>/dev/null; then ALIVE=yes; else ALIVE=no; fi
    T=$(count "$APP_PID" task) F=$(count "$APP_PID" fd)
    stop_app
    printf '  real program: alive after 10 s %s, threads %d, fds %d, exit %d ms (rc %d), window after %s ms\n' \
      "$ALIVE" "$T" "$F" "$EXIT_MS" "$EXIT_RC" "$START_MS"
  })
  : >"$WORK/gap"
  for _ in $(seq "$RUNS"); do
    new_home "$H"
    helper write-tasks "$H" 10000 "$BASE" mixed "$WORK/www/files"
    (ulimit -n 1024 && helper tasks "$H" 10) >"$WORK/out"
    sed -n 's/.*max_gap_ms=\([0-9]*\).*/\1/p' "$WORK/out" >>"$WORK/gap"
  done
  printf '  widgets: longest gap %d ms (median of %d; last: %s)\n' "$(median <"$WORK/gap")" "$RUNS" \
    "$(head -n 1 "$WORK/out")"
fi

if want 3; then
  echo "3. FileList.cfg: the real program's start and exit, the file list widget's load and save"
  H=$WORK/h3
  for n in 0 ${SIZES:-100 1000 10000}; do
    new_home "$H"
    [ "$n" = 0 ] || helper write-files "$H" "$n"
    cp "$H/FileList.cfg" "$WORK/FileList.before" 2>/dev/null || : >"$WORK/FileList.before"
    : >"$WORK/start"; : >"$WORK/exit"; : >"$WORK/wstart"; : >"$WORK/wexit"
    for _ in $(seq "$RUNS"); do
      start_app "$H"
      sleep 1
      stop_app
      echo "$START_MS" >>"$WORK/start"
      echo "$EXIT_MS" >>"$WORK/exit"
      helper files "$H" >"$WORK/out"
      sed -n 's/.*start_ms=\([0-9]*\).*/\1/p' "$WORK/out" >>"$WORK/wstart"
      sed -n 's/.*exit_ms=\([0-9]*\).*/\1/p' "$WORK/out" >>"$WORK/wexit"
    done
    cmp -s "$WORK/FileList.before" "$H/FileList.cfg" 2>/dev/null || [ "$n" = 0 ] ||
      echo "  !! FileList.cfg changed across the runs"
    S=$(median <"$WORK/start") E=$(median <"$WORK/exit")
    eval "S3_$n=$S E3_$n=$E WS3_$n=$(median <"$WORK/wstart") WE3_$n=$(median <"$WORK/wexit")"
    printf '  %-6s program: window after %5d ms (+%d), exit %5d ms (+%d)   widget: load+paint %5d ms, save %5d ms\n' \
      "$n" "$S" $((S - S3_0)) "$E" $((E - E3_0)) "$(median <"$WORK/wstart")" "$(median <"$WORK/wexit")"
  done
  printf '  growth per 10x (widget load+paint, save): 100->1000 %s %s, 1000->10000 %s %s\n' \
    "$(growth "${WS3_100:-0}" "${WS3_1000:-0}")" "$(growth "${WE3_100:-0}" "${WE3_1000:-0}")" \
    "$(growth "${WS3_1000:-0}" "${WS3_10000:-0}")" "$(growth "${WE3_1000:-0}" "${WE3_10000:-0}")"
fi

if want 4; then
  echo "4. search results in the Search tab vs tvd search of the same pages (100 results a page)"
  H=$WORK/h4
  new_home "$H"
  python3 - "$WORK/www/pages" <<'PY'
import sys
out = sys.argv[1]
def result(i):
    v = "v%05d" % i
    return ('<div class="video-time"><span id="t-%s">3:25</span></div>\n<div class="vlong">\n'
            '<a id="video-long-title-%s" href="/watch?v=%s"  title="Clip %d" rel="nofollow">Clip %d</a>\n'
            '<div id="video-description-%s"  class="video-description">About clip %d</div>\n'
            '<span id="d-%s" class="video-date-added">2 days ago</span>\n'
            '<span id="v-%s" class="video-view-count">1,234 views</span>\n') % (v, v, v, i, i, v, i, v, v)
for page in range(1, 11):
    body = "".join(result((page - 1) * 100 + k) for k in range(100))
    if page < 10:
        body += ("<div class=\"pager\"><a href='/results?page=%d' class=\"pagerNotCurrent\" "
                 "title=\"next page\">Next</a> </div>\n") % (page + 1)
    html = "<html><head><title>Results</title></head><body>\n" + body + "</body></html>\n"
    open("%s/p%s.html" % (out, "" if page == 1 else page), "w").write(html)
PY
  for pages in 1 10; do
    : >"$WORK/tab"; : >"$WORK/cli"
    for _ in $(seq "$RUNS"); do
      helper search "$H" "$pages" >"$WORK/out"
      sed -n 's/.*fill_ms=\([0-9]*\).*/\1/p' "$WORK/out" >>"$WORK/tab"
      ROWS=$(sed -n 's/.*rows=\([0-9]*\).*/\1/p' "$WORK/out")
      t0=${EPOCHREALTIME/./}
      CLI_ROWS=$("$TVD" search --home "$H" --pages "$pages" cats 2>/dev/null | wc -l)
      echo "$(( (${EPOCHREALTIME/./} - t0) / 1000 ))" >>"$WORK/cli"
    done
    TAB=$(median <"$WORK/tab") CLI=$(median <"$WORK/cli")
    printf '  %4d results: Search tab %5d ms (%d rows)   tvd search %5d ms (%d lines)   ratio %.2f\n' \
      $((pages * 100)) "$TAB" "$ROWS" "$CLI" "$CLI_ROWS" "$(awk -v a="$TAB" -v b="$CLI" 'BEGIN { print (b > 0 ? a / b : 0) }')"
  done
fi
