#!/usr/bin/env bash
# Fails when a file includes a header of a higher layer. Layers, lowest first:
#   0 platform/*, hexlet   1 core   2 web, download, convert, player (engines)
#   3 core/ui   4 web/ui, download/ui, convert/ui, player/ui   5 app, cli
# app and cli sit side by side and never include each other.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
cd "$root"

layer() {
  case "$1" in
    platform/* | hexlet/*) echo 0 ;;
    core/ui/*) echo 3 ;;
    core/*) echo 1 ;;
    web/ui/* | download/ui/* | convert/ui/* | player/ui/*) echo 4 ;;
    web/* | download/* | convert/* | player/*) echo 2 ;;
    app/* | cli/*) echo 5 ;;
    *) echo -1 ;;
  esac
}

bad=0
while IFS= read -r -d '' file; do
  from=$(layer "$file")
  while IFS= read -r inc; do
    to=$(layer "$inc")
    ((to < 0)) && continue
    if ((to > from)) || { [[ $file == app/* && $inc == cli/* ]] || [[ $file == cli/* && $inc == app/* ]]; }; then
      echo "$file includes $inc (a higher layer)"
      bad=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find platform hexlet core web download convert player app cli \
           \( -name '*.h' -o -name '*.cpp' \) -print0)
((bad == 0)) && echo "layering check passed"
exit $bad
