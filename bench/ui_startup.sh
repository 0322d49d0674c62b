#!/usr/bin/env bash
# The interface's start-up: the brotli sizes of the boot, application and settings
# scripts, and the time from navigation start to the frame's first render (p50 and
# p95 over 20 loads) on the development host with three spaces, beside an empty
# Vite + Vue page built with the same configuration. A benchmark, not a test.
#   bench/ui_startup.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build/release}
source bench/lib/build.sh
bench_build "$build_dir" corvanta-dev-host
exec node bench/ui_startup.mjs "$build_dir/tools/corvanta-dev-host" "$build_dir/src/context/ui-dist"
