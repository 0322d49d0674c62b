#!/usr/bin/env bash
# The interface's start-up: the brotli sizes of the boot, application and settings
# scripts, and the time from navigation start to the frame's first render (p50 and
# p95 over 20 loads) on the development host with three spaces, beside an empty
# Vite + Vue page built with the same configuration, the two loaded in turn. Ends
# with one line of key=value pairs. A benchmark, not a test.
#   bench/ui_startup.sh [build-dir]
source "$(dirname "$0")/lib/bench_setup.sh"

build_dir=${1:-build/release}
source bench/lib/build.sh
bench_build "$build_dir" corvanta-dev-host
args=("$build_dir/tools/corvanta-dev-host" "$build_dir/src/context/ui-dist")
# The host may start receivers on fixed ports: run in a private network namespace when we may.
if [ "$(id -u)" = 0 ] && [ -z "${CORVANTA_BENCH_NETNS:-}" ]; then
  exec env CORVANTA_BENCH_NETNS=1 unshare -n sh -c 'ip link set lo up; exec node bench/ui_startup.mjs "$@"' sh "${args[@]}"
fi
exec node bench/ui_startup.mjs "${args[@]}"
