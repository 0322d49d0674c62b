#!/usr/bin/env bash
# The status poll's requests, reply times and CPU with 8 running and then 8 paused
# spaces, visible and hidden, in chromium against the development host; then the
# real window with 8 running spaces, shown and then closed to the tray, under a
# virtual X display with its own session bus and temporary HOME. Receivers bind
# the fixed ports, so it runs in a private network namespace when it can (with a
# private address and a default route on its loopback, so that the program finds
# a LAN address for its receivers). A benchmark, not a test.
#   bench/status_poll.sh [build-dir] [seconds] [both|chromium|window]
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build/release}
seconds=${2:-60}
halves=${3:-both}
targets=()
[ "$halves" != window ] && targets+=(corvanta-dev-host)
[ "$halves" != chromium ] && targets+=(corvanta-desktop)
source bench/lib/build.sh
bench_build "$build_dir" "${targets[@]}"

run_halves() {
  if [ "$halves" != window ]; then
    node bench/status_poll.mjs "$build_dir/tools/corvanta-dev-host" "$seconds"
  fi
  if [ "$halves" != chromium ]; then
    tests/shell/under_session.sh python3 bench/status_poll_window.py "$build_dir/src/corvanta-desktop" "$seconds"
  fi
}

if [ "$(id -u)" = 0 ] && command -v unshare >/dev/null && [ -z "${CORVANTA_BENCH_NETNS:-}" ]; then
  exec env CORVANTA_BENCH_NETNS=1 unshare -n bash "$PWD/bench/status_poll.sh" "$@"
fi
if [ -n "${CORVANTA_BENCH_NETNS:-}" ]; then
  ip link set lo up
  ip addr add 10.201.0.1/32 dev lo
  ip route add default dev lo src 10.201.0.1
fi
run_halves
