#!/usr/bin/env bash
# Compares `tvd get` of an HLS stream with `ffmpeg -i URL -c copy out.mp4` on a local nginx, in one
# run. The stream is made here by the ffmpeg tool: DURATION seconds (default 600) of 1280x720 H.264
# and AAC in 6-second MPEG-TS segments, three variants (1280x720, 854x480, 640x360) under a master
# playlist, and an AES-128 copy of the highest. Every connection is held to 1 MiB/s. Each case runs
# tvd and ffmpeg in turn, RUNS times each (default 5), nginx restarted before every run; prints the
# median wall time of each, their ratio tvd / ffmpeg (target at most 0.3) and the median peak
# memory (target under 64 MiB). Every output is checked against ffmpeg's: the same duration and
# frame count, and the same decoded video frames (framemd5 checksums). The master playlist's case
# also runs tvd --connections 8 in each round, against the same ffmpeg runs.
#   bench/hls_bench.sh [BUILD_DIR] [RUNS]      (default: build, 5)
# DURATION=N shortens the stream; MEDIA=DIR keeps the made stream there for later runs.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
RUNS=${2:-5}
DURATION=${DURATION:-600}
TVD=$BUILD/bin/tvd
PATH=$PATH:/usr/sbin
for tool in nginx ffmpeg ffprobe bc /usr/bin/time; do
  command -v "$tool" >/dev/null 2>&1 || { echo "missing: $tool" >&2; exit 2; }
done
[ -x "$TVD" ] || { echo "build tvd first: $TVD" >&2; exit 2; }

WORK=$(mktemp -d /tmp/tvd-hls-bench.XXXXXX)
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

MEDIA=${MEDIA:-$WORK/www}
mkdir -p "$MEDIA" "$WORK/tmp" "$WORK/home" "$WORK/out"
if [ ! -s "$MEDIA/master.m3u8" ] || [ ! -s "$MEDIA/enc/index.m3u8" ]; then
  echo "Making a ${DURATION}-second stream with ffmpeg..."
  src=(-f lavfi -i "testsrc2=size=1280x720:rate=25" -f lavfi -i "sine=frequency=440:sample_rate=48000" -t "$DURATION")
  hls=(-c:v libx264 -preset veryfast -g 150 -keyint_min 150 -sc_threshold 0 -pix_fmt yuv420p -c:a aac -b:a 128k
       -f hls -hls_time 6 -hls_playlist_type vod)
  for v in "720 1280x720 2500k" "480 854x480 1200k" "360 640x360 700k"; do
    set -- $v
    mkdir -p "$MEDIA/v$1"
    (cd "$MEDIA/v$1" && ffmpeg -v error -y "${src[@]}" -s "$2" -b:v "$3" -maxrate "$3" -bufsize "$3" "${hls[@]}" \
      -hls_segment_filename 's%d.ts' index.m3u8)
  done
  cat >"$MEDIA/master.m3u8" <<M3U
#EXTM3U
#EXT-X-STREAM-INF:BANDWIDTH=1400000,RESOLUTION=854x480
v480/index.m3u8
#EXT-X-STREAM-INF:BANDWIDTH=2800000,RESOLUTION=1280x720
v720/index.m3u8
#EXT-X-STREAM-INF:BANDWIDTH=850000,RESOLUTION=640x360
v360/index.m3u8
M3U
  mkdir -p "$MEDIA/enc"
  head -c 16 /dev/urandom >"$MEDIA/enc/stream.key"
  printf 'stream.key\n%s\n' "$MEDIA/enc/stream.key" >"$MEDIA/enc/keyinfo"
  (cd "$MEDIA/enc" && ffmpeg -v error -y "${src[@]}" -b:v 2500k -maxrate 2500k -bufsize 2500k "${hls[@]}" \
    -hls_key_info_file keyinfo -hls_segment_filename 's%d.ts' index.m3u8)
fi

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
  access_log off;
  client_body_temp_path $WORK/tmp/b; proxy_temp_path $WORK/tmp/p;
  fastcgi_temp_path $WORK/tmp/f; uwsgi_temp_path $WORK/tmp/u; scgi_temp_path $WORK/tmp/s;
  default_type application/octet-stream;
  sendfile on;
  server {
    listen 127.0.0.1:$PORT;
    location /limited/ { alias $MEDIA/; limit_rate 1m; }
  }
}
CONF
URL=http://127.0.0.1:$PORT/limited

start_nginx() {
  stop_nginx
  rm -f "$WORK/nginx.pid"
  nginx -p "$WORK" -c "$WORK/nginx.conf" -g 'daemon off;' &
  NGINX_PID=$!
  for _ in $(seq 200); do [ -s "$WORK/nginx.pid" ] && break; sleep 0.02; done
  sleep 0.05
}

# once OUTPUT COMMAND...: one run on a fresh nginx; wall seconds and peak RSS (KiB) into $WALL and $RSS.
once() {
  local output=$1; shift
  start_nginx
  rm -rf "$WORK/out" && mkdir -p "$WORK/out"
  sync
  local t0 t1
  t0=$(date +%s.%N)
  /usr/bin/time -f '%M' -o "$WORK/time.txt" "$@" >/dev/null 2>"$WORK/err.txt" </dev/null || {
    echo "failed: $*" >&2; tail -5 "$WORK/err.txt" >&2; exit 1; }
  t1=$(date +%s.%N)
  WALL=$(echo "$t1 - $t0" | bc -l)
  read -r RSS <"$WORK/time.txt"
  [ -s "$WORK/out/$output" ] || { echo "no output $output: $*" >&2; exit 1; }
  mv "$WORK/out/$output" "$WORK/last.mp4"
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
frames() { ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$1"; }
duration() { ffprobe -v error -show_entries format=duration -of csv=p=0 "$1"; }
hashes() { ffmpeg -v error -i "$1" -map 0:v:0 -fps_mode passthrough -f framemd5 - | grep -v '^#' | awk -F, '{ print $NF }' | md5sum; }

row() {
  local name=$1 t=$2 r=$3 p=$4 q=$5
  printf '  %-36s tvd %7.2f s (%5.1f MiB)   ffmpeg -c copy %7.2f s (%5.1f MiB)   tvd/ffmpeg %s\n' "$name" "$t" \
    "$(echo "$r / 1024" | bc -l)" "$p" "$(echo "$q / 1024" | bc -l)" "$(echo "scale=2; $t / $p" | bc -l)"
}

# pair NAME PLAYLIST TVD_OUTPUT [CONNECTIONS]: RUNS alternating runs of tvd and ffmpeg on
# URL/PLAYLIST. With CONNECTIONS, each round also runs tvd --connections CONNECTIONS, measured
# against the same ffmpeg runs.
pair() {
  local name=$1 playlist=$2 output=$3 more=${4:-}
  local tw=() tr=() mw=() mr=() pw=() pr=()
  for i in $(seq "$RUNS"); do
    once "$output" "$TVD" --home "$WORK/home" get --dir "$WORK/out" "$URL/$playlist"
    tw+=("$WALL"); tr+=("$RSS"); mv "$WORK/last.mp4" "$WORK/tvd.mp4"
    if [ -n "$more" ]; then
      once "$output" "$TVD" --home "$WORK/home" get --connections "$more" --dir "$WORK/out" "$URL/$playlist"
      mw+=("$WALL"); mr+=("$RSS"); mv "$WORK/last.mp4" "$WORK/more.mp4"
    fi
    once ref.mp4 ffmpeg -v error -y -i "$URL/$playlist" -c copy "$WORK/out/ref.mp4"
    pw+=("$WALL"); pr+=("$RSS"); mv "$WORK/last.mp4" "$WORK/ref.mp4"
    if [ "$i" = 1 ]; then
      local ft fr dt dr
      ft=$(frames "$WORK/tvd.mp4"); fr=$(frames "$WORK/ref.mp4")
      dt=$(duration "$WORK/tvd.mp4"); dr=$(duration "$WORK/ref.mp4")
      [ "$ft" = "$fr" ] || { echo "  !! $name: $ft frames against ffmpeg's $fr" >&2; exit 1; }
      [ "$(echo "($dt - $dr) < 0.05 && ($dr - $dt) < 0.05" | bc -l)" = 1 ] ||
        { echo "  !! $name: $dt s against ffmpeg's $dr s" >&2; exit 1; }
      [ "$(hashes "$WORK/tvd.mp4")" = "$(hashes "$WORK/ref.mp4")" ] ||
        { echo "  !! $name: the decoded frames differ from ffmpeg's" >&2; exit 1; }
      if [ -n "$more" ] && [ "$(hashes "$WORK/more.mp4")" != "$(hashes "$WORK/ref.mp4")" ]; then
        echo "  !! $name, $more connections: the decoded frames differ from ffmpeg's" >&2; exit 1
      fi
      echo "  $name: $ft frames, $dt s, frame checksums equal to ffmpeg's copy"
    fi
  done
  local p q
  p=$(median "${pw[@]}"); q=$(median "${pr[@]}")
  row "$name" "$(median "${tw[@]}")" "$(median "${tr[@]}")" "$p" "$q"
  [ -z "$more" ] || row "   the same, --connections $more" "$(median "${mw[@]}")" "$(median "${mr[@]}")" "$p" "$q"
}

echo "Medians of $RUNS alternating runs, ${DURATION}-second stream, 1 MiB/s per connection:"
pair "1. master playlist, highest variant" master.m3u8 master.mp4 8
pair "2. AES-128" enc/index.m3u8 index.mp4
