#!/usr/bin/env bash
# The library thumbnail command (receiver_resource_thumbnail) over 500 distinct
# 12-megapixel JPEG files inside a known backup library, with 8 concurrent callers,
# once with a cold cache and once warm; in the same run vipsthumbnail makes the
# same thumbnails with as many processes. The JPEGs are those of the shared set
# (bench/thumbnail_set.sh), each copied under five names, so that every file is
# its own inode and its own cache entry. A benchmark, not a test.
#   bench/library_thumbnail.sh [set-dir] [callers] [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
set_dir=${1:-build/bench-thumbnail-set}
callers=${2:-8}
build_dir=${3:-build/release}
source bench/lib/build.sh
bench_build "$build_dir" library_thumbnail_bench
bash bench/thumbnail_set.sh "$set_dir"

work=$(mktemp -d "${TMPDIR:-/tmp}/corvanta-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
# The default library root of a fresh home is a known library.
library="$work/home/Pictures/Corvanta Library/bench"
mkdir -p "$library" "$work/home/.config"
mapfile -t jpegs < <(find "$set_dir" -maxdepth 1 -type f -name '*.jpg' | sort)
for copy in 1 2 3 4 5; do
  for jpeg in "${jpegs[@]}"; do cp "$jpeg" "$library/$(basename "$jpeg" .jpg)_$copy.jpg"; done
done
sync
HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" "$build_dir/bench/library_thumbnail_bench" "$library" "$callers"
bash bench/vipsthumbnail_run.sh "$library" "$callers" '*.jpg'
