#!/usr/bin/env bash
# Sets up (installs what is missing, builds) and runs the whole test suite through ctest.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# One test: scripts/test.sh -R name; JOBS=N caps the build's and ctest's parallelism. The
# sanitizer builds: SANITIZE=1 BUILD_DIR=build-asan scripts/test.sh (AddressSanitizer,
# UndefinedBehaviorSanitizer, leaks) and SANITIZE=thread BUILD_DIR=build-tsan scripts/test.sh
# -L engine (ThreadSanitizer over the tests without windows).
"$here/scripts/setup.sh"
cd "$here/${BUILD_DIR:-build}"
export QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy
if [[ ${SANITIZE:-0} == 1 ]]; then
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
  export LSAN_OPTIONS=suppressions=$here/tests/lsan.supp:print_suppressions=0
elif [[ ${SANITIZE:-0} == thread ]]; then
  # Qt is not built with TSan: its interceptor calls are ignored (ignore_noninstrumented_modules),
  # and a QProcess child of a threaded test only execs (die_after_fork=0).
  export TSAN_OPTIONS="halt_on_error=1:die_after_fork=0:ignore_noninstrumented_modules=1:second_deadlock_stack=1:suppressions=$here/tests/tsan.supp"
fi
ctest --output-on-failure -j"${JOBS:-$(nproc)}" "$@"
