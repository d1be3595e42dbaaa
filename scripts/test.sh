#!/usr/bin/env bash
# Sets up (installs what is missing, builds) and runs the whole test suite through ctest.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# One test: scripts/test.sh -R name. The sanitizer build: SANITIZE=1 BUILD_DIR=build-asan scripts/test.sh
"$here/scripts/setup.sh"
cd "$here/${BUILD_DIR:-build}"
export QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy
if [[ ${SANITIZE:-0} == 1 ]]; then
  export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
fi
ctest --output-on-failure -j"$(nproc)" "$@"
