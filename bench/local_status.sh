#!/usr/bin/env bash
# The local status of a space of 100,000 resources beside the bare SQLite
# aggregate over the same payloads, and one poll of ten spaces with 8 MiB logs.
# A benchmark, not a test.
#   bench/local_status.sh [resources] [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
resources=${1:-100000}
build_dir=${2:-build/release}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANTA_TESTS=OFF -DCORVANTA_DESKTOP=OFF >/dev/null
cmake --build "$build_dir" --parallel 4 --target local_status_bench >/dev/null
"$build_dir/bench/local_status_bench" "$resources" 2>/dev/null
