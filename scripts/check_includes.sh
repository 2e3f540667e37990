#!/usr/bin/env bash
# Which folder of src/ may include which: the floors of docs/architecture.md. A room includes only
# rooms on its own floor or below; app, the composition root, may include every floor.
#
#   scripts/check_includes.sh [SRC]     exits 1 and names every include that breaks the rule
set -euo pipefail
src=${1:-"$(dirname "$0")/../src"}

declare -A allowed=(
  [text]="text"
  [platform]="platform text"
  [http]="http platform text"
  [settings]="settings platform text"
  [regex]="regex platform text"
  [history]="history platform text"
  [engine]="engine platform text"
  [metrics]="metrics text"
  [notify]="notify http platform text"
  [ui]="ui engine settings regex history notify platform text"
  [app]="app ui engine http settings regex history metrics notify platform text"
)

status=0
for folder in "$src"/*/; do
  name=$(basename "$folder")
  if [ -z "${allowed[$name]+set}" ]; then
    echo "src/$name: a folder the floors do not name (add it to scripts/check_includes.sh)"
    status=1
    continue
  fi
  while IFS=: read -r file line include; do
    target=$(sed -E 's/.*#include "([a-z_]+)\/.*/\1/' <<<"$include")
    if [[ " ${allowed[$name]} " != *" $target "* ]]; then
      echo "${file#"$src"/}:$line: $name may not include $target ($include)"
      status=1
    fi
  done < <(grep -rnE '^#include "[a-z_]+/' "$folder" | sed -E 's/^([^:]+):([0-9]+):/\1:\2:/')
done
[ $status -eq 0 ] && echo "includes follow the floors"
exit $status
