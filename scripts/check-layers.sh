#!/usr/bin/env bash
# The layering check: every `#include "<module>/..."` in the door's
# production sources names the file's own module or one that cmake/layers.txt
# lets it use. Names each include that breaks the table, with its file and
# line, and fails. Tests (*_test.cpp) are not held to the table.
set -euo pipefail
cd "$(dirname "$0")/.."

table=cmake/layers.txt
declare -A allowed=()
modules=()
while IFS= read -r line; do
  line=${line%%#*}
  [[ $line =~ ^[[:space:]]*$ ]] && continue
  if [[ ! $line =~ ^[[:space:]]*([a-z_]+):(.*)$ ]]; then
    echo "$table: cannot read the line '$line'" >&2
    exit 2
  fi
  modules+=("${BASH_REMATCH[1]}")
  allowed[${BASH_REMATCH[1]}]=" $(echo ${BASH_REMATCH[2]}) "
done <"$table"

status=0
for module in "${modules[@]}"; do
  [ -d "$module" ] || { echo "$table: module $module has no directory" >&2; status=1; }
done
paths=()
for module in "${modules[@]}"; do
  paths+=("$module/*.cpp" "$module/*.h")
done
# git grep ends with 1 when nothing matches, above 1 when it fails.
includes=$(git grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^/"]+/' -- "${paths[@]}" ':!:*_test.cpp') ||
  [ $? -eq 1 ] || { echo "check-layers: cannot read the sources" >&2; exit 2; }
while IFS=: read -r file number text; do
  [ -n "$file" ] || continue
  module=${file%%/*}
  uses=${allowed[$module]}
  [ "$uses" = " * " ] && uses=" ${modules[*]} "
  [[ $text =~ \"([^/\"]+)/ ]] && target=${BASH_REMATCH[1]}
  if [ "$target" != "$module" ] && [[ $uses != *" $target "* ]]; then
    echo "$file:$number: $module may not include $target/ (${text#"${text%%[![:space:]]*}"})"
    status=1
  fi
done <<<"$includes"
if [ "$status" -ne 0 ]; then
  echo "layering check failed: see $table for what each module may include" >&2
fi
exit "$status"
