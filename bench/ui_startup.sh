#!/usr/bin/env bash
# The interface's start-up: the brotli sizes of the boot, application and settings
# scripts, and the time from navigation start to the frame's first render (p50 and
# p95 over 20 loads) on the development host with three spaces, beside an empty
# Vite + Vue page built with the same configuration. A benchmark, not a test.
#   bench/ui_startup.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build/release}
if [ ! -x "$build_dir/tools/corvanta-dev-host" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANTA_DESKTOP=OFF >/dev/null
  cmake --build "$build_dir" --parallel 3 --target corvanta-dev-host >/dev/null
fi
exec node bench/ui_startup.mjs "$build_dir/tools/corvanta-dev-host" "$build_dir/src/context/ui-dist"
