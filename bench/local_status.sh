#!/usr/bin/env bash
# The local status of a space of 100,000 resources beside the bare SQLite
# aggregate over the same payloads, and one poll of ten spaces with 8 MiB logs.
# A benchmark, not a test.
#   bench/local_status.sh [resources] [build-dir]
source "$(dirname "$0")/lib/bench_setup.sh"
resources=${1:-100000}
build_dir=${2:-build/release}
bench_build "$build_dir" local_status_bench
"$build_dir/bench/local_status_bench" "$resources" 2>/dev/null
