#!/usr/bin/env bash
# 5,000 cleanup reports one after another over TLS against a real receiver; the
# mean time per report of the first and the last hundred. A benchmark, not a test.
#   bench/cleanup_report.sh [reports] [build-dir]
source "$(dirname "$0")/lib/bench_setup.sh"
reports=${1:-5000}
build_dir=${2:-build/release}
bench_build "$build_dir" cleanup_report_bench
"$build_dir/bench/cleanup_report_bench" "$reports" 2>/dev/null
