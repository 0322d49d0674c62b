#!/usr/bin/env bash
# desktop_status through the development host with 8 backup spaces of 100,000
# resources, beside bare GETs of the library summary on the Desktop session's
# control listener. Binds the receiver ports 8765 onwards. A benchmark, not a test.
#   bench/desktop_status.sh [spaces] [rows] [calls] [build-dir]
source "$(dirname "$0")/lib/bench_setup.sh"
spaces=${1:-8}
rows=${2:-100000}
calls=${3:-200}
build_dir=${4:-build/release}
bench_build "$build_dir" desktop_status_bench corvanta-dev-host
"$build_dir/bench/desktop_status_bench" "$build_dir/tools/corvanta-dev-host" "$spaces" "$rows" "$calls"
