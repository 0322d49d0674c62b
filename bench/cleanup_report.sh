#!/usr/bin/env bash
# Cleanup reports one after another over TLS against a real receiver (10,000 by
# default); the mean time per report at a few points, then one line of key=value
# pairs ending the output, last_vs_first among them. A benchmark, not a test.
#   bench/cleanup_report.sh [reports] [build-dir]
source "$(dirname "$0")/lib/bench_setup.sh"
reports=${1:-10000}
build_dir=${2:-build/release}
bench_build "$build_dir" cleanup_report_bench
# The receiver's log lines go to stderr; everything else there is kept.
"$build_dir/bench/cleanup_report_bench" "$reports" 2> >(grep -v '^\[Corvanta Receiver\]' >&2)
