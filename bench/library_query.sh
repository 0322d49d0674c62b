#!/usr/bin/env bash
# Library pages of 100 over TLS against a receiver holding 100,000 resources,
# beside the same SELECTs run bare on the index file. A benchmark, not a test.
#   bench/library_query.sh [rows] [build-dir]
source "$(dirname "$0")/lib/bench_setup.sh"
rows=${1:-100000}
build_dir=${2:-build/release}
bench_build "$build_dir" library_query_bench
"$build_dir/bench/library_query_bench" "$rows" 2>/dev/null
