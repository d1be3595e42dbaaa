#!/usr/bin/env bash
# Fails when a source file of the program (tests and benchmarks aside) is over 600 lines: a file
# that long holds more than one idea and wants splitting along its seams.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
cd "$root"
limit=600
bad=0
while IFS= read -r -d '' file; do
  lines=$(wc -l <"$file")
  if ((lines > limit)); then
    echo "$file: $lines lines (at most $limit)"
    bad=1
  fi
done < <(find platform hexlet core web download convert player app cli \
           \( -name '*.h' -o -name '*.cpp' \) -print0)
((bad == 0)) && echo "file size check passed"
exit $bad
