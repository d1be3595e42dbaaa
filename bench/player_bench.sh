#!/usr/bin/env bash
# Wake-ups of the player, ours against ffplay, in one run, both under one Xvfb with SDL's dummy sound
# driver: context switches of every thread of the process (from /proc) per second while playing,
# while paused, and (ours) at rest; plus how long a stop and a file switch hold up our window's thread.
#   bench/player_bench.sh [BUILD_DIR] [SECONDS]      (defaults: build, 10)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
SECONDS_PAUSED=${2:-10}
for tool in ffmpeg ffplay Xvfb xdotool; do
  command -v "$tool" >/dev/null 2>&1 || { echo "missing: $tool" >&2; exit 2; }
done
cmake --build "$BUILD" --target player_wakeups >/dev/null
HELPER=$BUILD/bin/player_wakeups

WORK=$(mktemp -d /tmp/tvd-playerbench.XXXXXX)
XVFB_PID=
PEER_PID=
cleanup() {
  [ -n "$PEER_PID" ] && kill "$PEER_PID" 2>/dev/null || true
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

# 40 s of 640x360 H.264 at 25 fps with AAC sound at 48 kHz.
ffmpeg -y -loglevel error -f lavfi -i testsrc2=size=640x360:rate=25:duration=40 \
  -f lavfi -i sine=frequency=440:sample_rate=48000:duration=40 \
  -c:v libx264 -preset veryfast -c:a aac -shortest "$WORK/clip.mp4"

exec 3<> <(:)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
XVFB_PID=$!
read -r -t 10 DISPLAY_NUM <&3
export DISPLAY=:$DISPLAY_NUM
export SDL_AUDIODRIVER=dummy

ctx() {  # context switches of every thread of process $1
  cat /proc/"$1"/task/*/status 2>/dev/null | awk '/ctxt_switches/ {s += $2} END {print s + 0}'
}
rate() {  # per second over $2 seconds
  local a b
  a=$(ctx "$1"); sleep "$2"; b=$(ctx "$1")
  echo "scale=1; ($b - $a) / $2" | bc
}

echo "== ours (the player area of the program, xcb on Xvfb)"
QT_QPA_PLATFORM=xcb "$HELPER" "$WORK/clip.mp4" "$SECONDS_PAUSED" 2>/dev/null | tee "$WORK/ours.txt"

cpu() {  # per cent of one core used by process $1 over $2 seconds (utime + stime from /proc)
  local a b hz
  hz=$(getconf CLK_TCK)
  a=$(awk '{print $14 + $15}' /proc/"$1"/stat); sleep "$2"; b=$(awk '{print $14 + $15}' /proc/"$1"/stat)
  echo "scale=1; 100 * ($b - $a) / $hz / $2" | bc
}

# The peer draws at the size of our video surface, so both scale the same picture as far.
SURFACE=$(awk '/^video surface:/ {print $3}' "$WORK/ours.txt")
echo "== ffplay (${SURFACE:-320x180})"
ffplay -hide_banner -loglevel quiet -x "${SURFACE%x*}" -y "${SURFACE#*x}" -window_title peerclip "$WORK/clip.mp4" &
PEER_PID=$!
WIN=$(xdotool search --sync --name peerclip | head -1)
sleep 1.5
peer_playing=$(rate "$PEER_PID" 5)
peer_cpu=$(cpu "$PEER_PID" 5)
xdotool windowfocus "$WIN" 2>/dev/null || true
xdotool key --window "$WIN" p
sleep 1
peer_paused=$(rate "$PEER_PID" "$SECONDS_PAUSED")
kill "$PEER_PID" 2>/dev/null || true
wait "$PEER_PID" 2>/dev/null || true
PEER_PID=
echo "playing:                $peer_playing wake-ups/s"
echo "playing CPU:            $peer_cpu %"
echo "paused:                 $peer_paused wake-ups/s"

ours_paused=$(awk '/^paused:/ {print $2}' "$WORK/ours.txt")
ours_cpu=$(awk '/^playing CPU:/ {print $3}' "$WORK/ours.txt")
echo "== playing CPU, ours / ffplay: $(echo "scale=2; $ours_cpu / $peer_cpu" | bc)   (target: at or below 1)"
echo "== paused, ours / ffplay: $(echo "scale=2; $ours_paused / $peer_paused" | bc)   (target: ours under 20 wake-ups/s)"
