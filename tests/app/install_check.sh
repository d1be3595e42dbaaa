#!/usr/bin/env bash
# Installs the build under a fresh prefix and starts the installed programs as a user who cannot
# write to that prefix: settings go to the user's data folder, shipped files are found in share/.
set -euo pipefail
build=$1
prefix=$(mktemp -d /tmp/tvd-prefix.XXXXXX)
user_home=$(mktemp -d /tmp/tvd-user.XXXXXX)
trap 'rm -rf "$prefix" "$user_home"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

for f in bin/TovelVideoDownload bin/tvd share/TovelVideoDownload/Languages/English.ini \
         share/applications/TovelVideoDownload.desktop share/icons/hicolor/scalable/apps/TovelVideoDownload.svg; do
  [[ -e "$prefix/$f" ]] || { echo "missing after install: $f"; exit 1; }
done
if [[ -f "$build/bin/libHexlet.so" ]]; then
  ls "$prefix"/lib*/libHexlet.so* >/dev/null 2>&1 || { echo "missing after install: libHexlet.so"; exit 1; }
fi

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

# The update check of the first show stays on loopback (a closed port).
mkdir -p "$user_home/.local/share/TovelVideoDownload"
printf '[Update]\nProductSite=http://127.0.0.1:9\n' > "$user_home/.local/share/TovelVideoDownload/config.ini"
[[ $(id -u) -eq 0 ]] && chown -R nobody "$user_home"
"${run[@]}" "${env_args[@]}" "$prefix/bin/TovelVideoDownload" &
pid=$!
config="$user_home/.local/share/TovelVideoDownload/config.ini"
for _ in $(seq 1 50); do
  [[ -d "$user_home/.local/share/TovelVideoDownload/Videos" ]] && break
  sleep 0.1
done
sleep 0.5
kill -TERM "$pid" 2>/dev/null || true
# setpriv runs the program in its own process, so the signal reaches it directly
wait "$pid" || { echo "installed program did not end cleanly"; exit 1; }
[[ -f "$config" ]] || { echo "config.ini not written to the user's data folder"; exit 1; }
grep -q "Language=English" "$config"
[[ ! -e "$prefix/bin/config.ini" ]] || { echo "config.ini written into the install prefix"; exit 1; }
echo "install check passed"
