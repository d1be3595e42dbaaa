#!/bin/sh
# Responsiveness of the Download tab under load: five downloads at full loopback speed from nginx
# into the real list widgets; prints the longest GUI event-loop gap, busy and idle, and the rate of row
# updates. Usage: bench/gui_gap_bench.sh [BUILD_DIR] [MIB_PER_FILE]
set -eu
build=${1:-build}
mib=${2:-96}
cmake --build "$build" --target gui_gap_bench >/dev/null
TVD_BIN_DIR="$build/bin" QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$build/bin/gui_gap_bench" "$mib"
