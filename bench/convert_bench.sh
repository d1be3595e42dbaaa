#!/usr/bin/env bash
# Compares `tvd convert` with the ffmpeg tool on the same 30-second 1280x720 clip, in one run, for
# the AVI, MP4 and PSP targets. tvd runs with the automatic builder (output beside the source, the
# source's bit rates); ffmpeg gets the same codecs, sizes, rates and bit rates on its command line.
# Prints wall-time ratios (best of RUNS), both output sizes and peak memory. Run by hand:
#   bench/convert_bench.sh [BUILD_DIR] [RUNS]      (default: build, 3)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
RUNS=${2:-3}
TVD=$BUILD/bin/tvd
for tool in ffmpeg ffprobe bc /usr/bin/time; do
  command -v "$tool" >/dev/null 2>&1 || { echo "missing: $tool" >&2; exit 2; }
done
[ -x "$TVD" ] || { echo "build tvd first: $TVD" >&2; exit 2; }

WORK=$(mktemp -d /tmp/tvd-convert-bench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/home" "$WORK/src" "$WORK/ref"

SRC=$WORK/src/clip.mp4
echo "making a 30 s 1280x720 clip..."
ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25:duration=30 \
  -f lavfi -i sine=frequency=440:sample_rate=44100:duration=30 -ac 2 \
  -c:v libx264 -preset veryfast -b:v 2500k -c:a aac -b:a 128k "$SRC"
VB=$(ffprobe -v error -select_streams v:0 -show_entries stream=bit_rate -of default=nw=1:nk=1 "$SRC")
AB=$(ffprobe -v error -select_streams a:0 -show_entries stream=bit_rate -of default=nw=1:nk=1 "$SRC")
echo "source: video $VB bit/s, audio $AB bit/s; $(nproc) cores"

# The same settings as the automatic builder gives each target.
ffmpeg_args() {
  case $1 in
    AVI) echo "-c:v mpeg4 -b:v $VB -c:a libmp3lame -b:a $AB -f avi $WORK/ref/clip.avi" ;;
    MP4) echo "-c:v libx264 -b:v $VB -r 15 -aspect 1.222 -c:a aac -ac 1 -ar 16000 -b:a $AB $WORK/ref/clip.mp4" ;;
    PSP) echo "-c:v mpeg4 -b:v $VB -s 320x240 -r 15000/1001 -c:a aac -ar 24000 -b:a $AB -f psp $WORK/ref/clip_psp.mp4" ;;
  esac
}
tvd_output() {
  case $1 in
    AVI) echo "$WORK/src/clip_(new).avi" ;;
    MP4) echo "$WORK/src/clip_(new).mp4" ;;
    PSP) echo "$WORK/src/clip_(new)_psp.mp4" ;;
  esac
}

# measure COMMAND...: wall seconds and peak RSS (KiB) of one run into $WALL and $RSS.
measure() {
  /usr/bin/time -f "%e %M" -o "$WORK/time.txt" "$@" >/dev/null 2>"$WORK/stderr.txt" ||
    { cat "$WORK/stderr.txt" >&2; exit 1; }
  read -r WALL RSS <"$WORK/time.txt"
}

printf "\n%-4s %9s %9s %7s %11s %11s %9s %9s\n" target tvd_s ffmpeg_s ratio tvd_bytes ffmpeg_bytes tvd_MiB ffm_MiB
for target in AVI MP4 PSP; do
  best_t=999999; best_f=999999; rss_t=0; rss_f=0
  for _ in $(seq "$RUNS"); do
    rm -f "$(tvd_output $target)" "$WORK"/ref/*
    measure "$TVD" --home "$WORK/home" convert --to "$target" "$SRC"
    (( $(echo "$WALL < $best_t" | bc) )) && best_t=$WALL
    (( RSS > rss_t )) && rss_t=$RSS
    # shellcheck disable=SC2046
    measure ffmpeg -v error -y -i "$SRC" $(ffmpeg_args $target)
    (( $(echo "$WALL < $best_f" | bc) )) && best_f=$WALL
    (( RSS > rss_f )) && rss_f=$RSS
  done
  size_t=$(stat -c %s "$(tvd_output $target)")
  size_f=$(stat -c %s "$WORK"/ref/*)
  printf "%-4s %9.2f %9.2f %7.3f %11d %11d %9.1f %9.1f\n" "$target" "$best_t" "$best_f" \
    "$(echo "scale=4; $best_t / $best_f" | bc)" "$size_t" "$size_f" \
    "$(echo "scale=1; $rss_t / 1024" | bc)" "$(echo "scale=1; $rss_f / 1024" | bc)"
done
echo
echo "ratio = tvd wall time / ffmpeg wall time (best of $RUNS); target: at most 1.05"
