#!/usr/bin/env bash
# Installs the build under a fresh prefix and starts the installed programs as a user who cannot
# write to that prefix: settings go to the user's data folder, shipped files are found in share/.
set -euo pipefail
build=$1
prefix=$(mktemp -d /tmp/tvd-prefix.XXXXXX)
user_home=$(mktemp -d /tmp/tvd-user.XXXXXX)
trap 'rm -rf "$prefix" "$user_home"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

for f in bin/TovelVideoDownload bin/tvd share/TovelVideoDownload/Languages/English.ini share/TovelVideoDownload/Help.html \
         share/applications/TovelVideoDownload.desktop share/icons/hicolor/scalable/apps/TovelVideoDownload.svg; do
  [[ -e "$prefix/$f" ]] || { echo "missing after install: $f"; exit 1; }
done
if [[ -f "$build/bin/libHexlet.so" ]]; then
  ls "$prefix"/lib*/libHexlet.so* >/dev/null 2>&1 || { echo "missing after install: libHexlet.so"; exit 1; }
fi

ls "$prefix"/lib*/libtvd_media_commands.so >/dev/null 2>&1 || { echo "missing after install: libtvd_media_commands.so"; exit 1; }
ls "$prefix"/lib*/libtvd_gui_media.so >/dev/null 2>&1 || { echo "missing after install: libtvd_gui_media.so"; exit 1; }
# The window program loads FFmpeg and SDL with its media module, on first use.
gui_needed=$(readelf -d "$prefix/bin/TovelVideoDownload" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for lib in libSDL2 libavformat libavcodec libavutil libavfilter libswscale libswresample; do
  if grep -q "$lib" <<<"$gui_needed"; then
    echo "installed TovelVideoDownload links $lib"; exit 1
  fi
done

# The command-line program needs no display stack and no FFmpeg: those load only with the media
# module, for probe and convert.
needed=$(readelf -d "$prefix/bin/tvd" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
resolved=$(ldd "$prefix/bin/tvd")
if grep -q "not found" <<<"$resolved"; then
  echo "installed tvd has unresolved libraries:"; grep "not found" <<<"$resolved"; exit 1
fi
for lib in libQt6Gui libQt6Widgets libSDL2 libX11 libxcb libXext libva libavformat libavcodec libavutil libavfilter; do
  if grep -q "$lib" <<<"$needed"$'\n'"$resolved"; then
    echo "installed tvd links $lib:"; grep "$lib" <<<"$resolved"; exit 1
  fi
done

run=()
if [[ $(id -u) -eq 0 ]]; then
  chmod 755 "$prefix"
  chown nobody "$user_home"
  run=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
else
  chmod a-w "$prefix/bin"  # as an install the user cannot write to
  trap 'chmod u+w "$prefix/bin"; rm -rf "$prefix" "$user_home"' EXIT
fi
env_args=(env -i PATH=/usr/bin:/bin HOME="$user_home" QT_QPA_PLATFORM=offscreen TMPDIR="$user_home")
"${run[@]}" "${env_args[@]}" "$prefix/bin/tvd" --help | grep -q "Usage: tvd"

# The installed tvd finds its media module.
if command -v ffmpeg >/dev/null; then
  ffmpeg -v error -f lavfi -i testsrc=duration=0.5:size=64x48:rate=10 -f lavfi -i sine=duration=0.5 \
    -c:v mpeg4 -c:a aac -shortest -y "$user_home/clip.mp4"
  [[ $(id -u) -eq 0 ]] && chown nobody "$user_home/clip.mp4"
  probe=$("${run[@]}" "${env_args[@]}" "$prefix/bin/tvd" probe "$user_home/clip.mp4") ||
    { echo "installed tvd probe failed: $probe"; exit 1; }
  grep -q "^File Name: $user_home/clip.mp4" <<<"$probe" || { echo "unexpected probe output: $probe"; exit 1; }
  grep -qi "mpeg4" <<<"$probe" || { echo "probe shows no mpeg4 stream: $probe"; exit 1; }
elif [[ ${CI:-} == true ]]; then
  echo "ffmpeg is not installed"; exit 1
else
  echo "ffmpeg is not installed; skipping the installed tvd probe"
fi

# The update check of the first show stays on loopback (a closed port).
mkdir -p "$user_home/.local/share/TovelVideoDownload"
printf '[Update]\nProductSite=http://127.0.0.1:9\n' > "$user_home/.local/share/TovelVideoDownload/config.ini"
[[ $(id -u) -eq 0 ]] && chown -R nobody "$user_home"
"${run[@]}" "${env_args[@]}" "$prefix/bin/TovelVideoDownload" &
pid=$!
config="$user_home/.local/share/TovelVideoDownload/config.ini"
# Up to a minute for a start on a loaded machine; then a moment for the stop signals' handler.
for _ in $(seq 1 600); do
  [[ -d "$user_home/.local/share/TovelVideoDownload/Videos" ]] && break
  sleep 0.1
done
sleep 1
kill -TERM "$pid" 2>/dev/null || true
# setpriv runs the program in its own process, so the signal reaches it directly
wait "$pid" || { echo "installed program did not end cleanly"; exit 1; }
[[ -f "$config" ]] || { echo "config.ini not written to the user's data folder"; exit 1; }
grep -q "Language=English" "$config"
[[ ! -e "$prefix/bin/config.ini" ]] || { echo "config.ini written into the install prefix"; exit 1; }
echo "install check passed"
