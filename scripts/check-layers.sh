#!/usr/bin/env bash
# Refuses an include of a folder that stands above the including file's folder in
# LAYERS. Usage: check-layers.sh [ROOT] (default: the repository of this script).
set -euo pipefail
root=${1:-"$(dirname "$0")/.."}
cd "$root"

declare -A rank=()
n=0
while read -r folder _; do
  case "$folder" in ''|'#'*) continue ;; esac
  rank[$folder]=$n
  n=$((n + 1))
done < LAYERS

# The layer of a path: the longest folder of LAYERS that holds it.
layer_of() {
  local dir=$1
  while [ -n "$dir" ] && [ "$dir" != . ]; do
    if [ -n "${rank[$dir]+x}" ]; then
      printf '%s' "$dir"
      return 0
    fi
    dir=$(dirname "$dir")
  done
  return 1
}

status=0
while IFS=: read -r file line text; do
  header=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/' <<<"$text")
  from=$(layer_of "$(dirname "$file")") || { echo "$file:$line: $file is in no layer of LAYERS" >&2; status=1; continue; }
  # Quoted includes name a path below src/; one that is not there is a local header.
  [ -e "src/$header" ] || continue
  to=$(layer_of "src/$(dirname "$header")") || continue
  if [ "${rank[$to]}" -gt "${rank[$from]}" ]; then
    echo "$file:$line: $from includes $to, which is above it: $header" >&2
    status=1
  fi
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' src tools --include='*.h' --include='*.cpp' --include='*.hpp' --include='*.cc' || true)

if [ "$status" -eq 0 ]; then
  echo "layers: every include goes to its own layer or a lower one"
fi
exit "$status"
