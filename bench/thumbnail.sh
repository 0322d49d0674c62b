#!/usr/bin/env bash
# Cold-cache thumbnails of the shared set (bench/thumbnail_set.sh) through
# generate_thumbnail on as many workers as cores, beside vipsthumbnail over the same
# files with the same parallelism, in the same run; then the JPEGs alone, the
# figure the library command's benchmark compares with. A benchmark, not a test.
#   bench/thumbnail.sh [set-dir] [jobs] [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
set_dir=${1:-build/bench-thumbnail-set}
jobs=${2:-$(nproc)}
build_dir=${3:-build/release}
source bench/lib/build.sh
bench_build "$build_dir" thumbnail_bench
bash bench/thumbnail_set.sh "$set_dir"
sync
"$build_dir/bench/thumbnail_bench" "$set_dir" "$jobs"
bash bench/vipsthumbnail_run.sh "$set_dir" "$jobs"
"$build_dir/bench/thumbnail_bench" "$set_dir" "$jobs" .jpg
bash bench/vipsthumbnail_run.sh "$set_dir" "$jobs" '*.jpg'
