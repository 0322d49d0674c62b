#!/usr/bin/env bash
# 5,000 cleanup reports one after another over TLS against a real receiver; the
# mean time per report of the first and the last hundred. A benchmark, not a test.
#   bench/cleanup_report.sh [reports] [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
reports=${1:-5000}
build_dir=${2:-build/release}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANTA_TESTS=OFF -DCORVANTA_DESKTOP=OFF >/dev/null
cmake --build "$build_dir" --parallel 3 --target cleanup_report_bench >/dev/null
"$build_dir/bench/cleanup_report_bench" "$reports" 2>/dev/null
