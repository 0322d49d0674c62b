#!/usr/bin/env bash
# The reference figure: vipsthumbnail --size 320, Q=72, metadata stripped, over the
# files of DIR (all, or only "*.jpg" with the pattern) in JOBS parallel processes,
# each given an equal share. Prints images per second.
#   bench/vipsthumbnail_run.sh DIR JOBS [PATTERN]
set -euo pipefail
dir=${1:?usage: vipsthumbnail_run.sh DIR JOBS [PATTERN]}
jobs=${2:?}
pattern=${3:-*}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
mapfile -t files < <(find "$dir" -maxdepth 1 -type f -name "$pattern" ! -name '.*' | sort)
count=${#files[@]}
share=$(( (count + jobs - 1) / jobs ))
start=$(date +%s.%N)
printf '%s\0' "${files[@]}" |
  xargs -0 -P "$jobs" -n "$share" vipsthumbnail --size 320 -o "$out/%s.jpg[Q=72,strip]"
end=$(date +%s.%N)
made=$(find "$out" -type f | wc -l)
awk -v n="$made" -v c="$count" -v s="$start" -v e="$end" -v j="$jobs" -v p="$pattern" \
  'BEGIN { printf "vipsthumbnail (%s): %d of %d images, %d processes, %.2f s, %.1f images/s\n", p, n, c, j, e - s, n / (e - s) }'
