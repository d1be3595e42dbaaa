#!/usr/bin/env bash
# Sets up (installs what is missing, builds) and starts the program.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
exec "$here/build/bin/TovelVideoDownload" "$@"
