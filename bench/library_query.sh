#!/usr/bin/env bash
# Library pages of 100 over TLS against a receiver holding 100,000 resources,
# beside the same SELECTs run bare on the index file. A benchmark, not a test.
#   bench/library_query.sh [rows] [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
rows=${1:-100000}
build_dir=${2:-build/release}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANTA_TESTS=OFF -DCORVANTA_DESKTOP=OFF >/dev/null
cmake --build "$build_dir" --parallel 4 --target library_query_bench >/dev/null
"$build_dir/bench/library_query_bench" "$rows" 2>/dev/null
