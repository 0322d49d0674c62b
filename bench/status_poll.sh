#!/usr/bin/env bash
# The status poll's requests, reply times and CPU with 8 running and then 8 paused
# spaces, visible and hidden, in chromium against the development host. Receivers
# bind the fixed ports, so it runs in a private network namespace when it can.
# A benchmark, not a test.
#   bench/status_poll.sh [build-dir] [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build/release}
seconds=${2:-60}
if [ ! -x "$build_dir/tools/corvanta-dev-host" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANTA_DESKTOP=OFF >/dev/null
  cmake --build "$build_dir" --parallel 3 --target corvanta-dev-host >/dev/null
fi
if [ "$(id -u)" = 0 ] && command -v unshare >/dev/null; then
  exec unshare -n sh -c "ip link set lo up; exec node bench/status_poll.mjs '$build_dir/tools/corvanta-dev-host' '$seconds'"
fi
exec node bench/status_poll.mjs "$build_dir/tools/corvanta-dev-host" "$seconds"
