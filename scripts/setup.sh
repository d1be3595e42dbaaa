#!/usr/bin/env bash
# Installs the Debian packages that are missing, then configures and builds into build/.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

missing=()
while read -r pkg; do
  [[ -z "$pkg" || "$pkg" == \#* ]] && continue
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done < scripts/packages.txt

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
  # The packaged services must not hold the ports or files the tests use.
  for svc in nginx squid; do
    "${sudo_cmd[@]}" systemctl disable --now "$svc" >/dev/null 2>&1 || "${sudo_cmd[@]}" service "$svc" stop >/dev/null 2>&1 || true
  done
fi

# BUILD_DIR chooses the build folder (default build/); SANITIZE=1 builds with AddressSanitizer and
# UndefinedBehaviorSanitizer, SANITIZE=thread with ThreadSanitizer.
build_type=${BUILD_TYPE:-RelWithDebInfo}
build_dir=${BUILD_DIR:-build}
extra=()
case ${SANITIZE:-0} in
  1) san=address,undefined ;;
  thread) san=thread ;;
  *) san= ;;
esac
if [[ -n $san ]]; then
  extra=(-DCMAKE_CXX_FLAGS="-fsanitize=$san -fno-omit-frame-pointer"
         -DCMAKE_C_FLAGS="-fsanitize=$san -fno-omit-frame-pointer"
         -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=$san"
         -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=$san"
         -DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=$san")
fi
# TVD_WERROR=1 turns compiler warnings into errors (CI).
extra+=(-DTVD_WERROR="$([[ ${TVD_WERROR:-0} == 1 ]] && echo ON || echo OFF)")
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" "${extra[@]}" >/dev/null
# BUILD_TARGET builds one target instead of all (CI's ThreadSanitizer step: tvd_engine_tests).
cmake --build "$build_dir" -j"${JOBS:-$(nproc)}" ${BUILD_TARGET:+--target "$BUILD_TARGET"}
