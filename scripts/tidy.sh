#!/usr/bin/env bash
# Runs clang-tidy with the repository's .clang-tidy over the program's own sources (not tests/,
# bench/ or generated files) of a build folder's compile_commands.json, and fails on:
#  - any bugprone finding or clang error;
#  - a function over the size or cognitive-complexity limit that tests/tree/tidy_allow.txt does not
#    list (the list holds today's offenders as file:function; remove a line once it is split);
#  - a line of that list whose function is no longer over the limits.
# Usage: scripts/tidy.sh [BUILD_DIR]   (default build/; TIDY_JOBS sets the parallel runs)
# Exit status 77 when clang-tidy is not installed, so ctest reports a skip outside CI.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
allow=$root/tests/tree/tidy_allow.txt
jobs=${TIDY_JOBS:-$(nproc)}
dirs='app|core|web|download|convert|player|hexlet|platform|cli'

tidy=$(command -v clang-tidy-14 || command -v clang-tidy || true)
if [[ -z $tidy ]]; then
  echo "clang-tidy is not installed; run scripts/setup.sh"
  [[ ${CI:-} == true ]] && exit 1
  exit 77
fi
if [[ ! -f $build/compile_commands.json ]]; then
  echo "no compile_commands.json in $build"
  exit 1
fi

out=$(mktemp)
trap 'rm -f "$out"' EXIT
# gcc's command lines carry warning options clang does not know.
args=(-p "$build" --quiet "--header-filter=^$root/($dirs)/" --extra-arg=-Wno-unknown-warning-option)
runner=$(command -v run-clang-tidy-14 || command -v run-clang-tidy || true)
if [[ -n $runner ]]; then
  "$runner" -clang-tidy-binary "$tidy" -j "$jobs" -p "$build" -quiet -header-filter="^$root/($dirs)/" \
    -extra-arg=-Wno-unknown-warning-option "^$root/($dirs)/" 2>&1 | sed 's/\x1b\[[0-9;]*m//g' >"$out" || true
else
  python3 - "$build/compile_commands.json" "$root" "$dirs" <<'PY' |
import json, re, sys
db, root, dirs = sys.argv[1:]
pat = re.compile('^' + re.escape(root) + '/(' + dirs + ')/')
print('\n'.join(sorted({e['file'] for e in json.load(open(db)) if pat.search(e['file'])})))
PY
    xargs -r -P "$jobs" -n 4 "$tidy" "${args[@]}" >"$out" 2>&1 || true
fi

# One line per finding, paths relative to the repository, each finding once (headers repeat).
mapfile -t findings < <(grep -E '^/.*:[0-9]+:[0-9]+: (warning|error): ' "$out" | sed "s|^$root/||" | sort -u)
mapfile -t allowed < <(grep -v -E '^\s*(#|$)' "$allow" 2>/dev/null | sort -u)
declare -A listed=() over=()
for a in "${allowed[@]}"; do listed[$a]=1; done

bad=()
for f in "${findings[@]}"; do
  if [[ $f =~ ^([^:]+):[0-9]+:[0-9]+:\ warning:\ function\ \'([^\']+)\'.*\[readability-function-(size|cognitive-complexity)\]$ ]]; then
    key=${BASH_REMATCH[1]}:${BASH_REMATCH[2]}
    over[$key]=1
    [[ -n ${listed[$key]:-} ]] && continue
  fi
  bad+=("$f")
done
stale=()
for a in "${allowed[@]}"; do
  [[ -n ${over[$a]:-} ]] || stale+=("$a")
done

if ((${#bad[@]})); then
  echo "clang-tidy findings (fix them; a function over the limits is split, not listed):"
  printf '  %s\n' "${bad[@]}"
fi
if ((${#stale[@]})); then
  echo "no longer over the limits, remove from tests/tree/tidy_allow.txt:"
  printf '  %s\n' "${stale[@]}"
fi
if ((${#bad[@]})); then
  # The full report, with the code and notes, of the files that have findings.
  for file in $(printf '%s\n' "${bad[@]}" | cut -d: -f1 | sort -u); do
    grep -q "^$root/$file:" "$out" && awk -v f="$root/$file:" \
      'index($0, "/") == 1 { keep = index($0, f) == 1 } keep && !/^[0-9]+ warnings? generated/' "$out" | head -200
  done
fi
((${#bad[@]} || ${#stale[@]})) && exit 1
echo "tidy check passed (${#over[@]} listed functions still over the limits)"
