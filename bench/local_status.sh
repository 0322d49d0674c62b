#!/usr/bin/env bash
# The window's status poll of one space of 100,000 resources with its receiver
# running and then stopped (host CPU per call from /proc), the local status of
# a changed index beside the bare SQLite aggregate by status over the stored
# columns, and one poll of ten spaces with 8 MiB logs. The receiver listens on
# a loopback port, so it runs in a private network namespace when it can. Ends
# with one line of key=value pairs. A benchmark, not a test.
#   bench/local_status.sh [resources] [build-dir] [polls]
source "$(dirname "$0")/lib/bench_setup.sh"
resources=${1:-100000}
build_dir=${2:-build/release}
polls=${3:-10}
if [ "$(id -u)" = 0 ] && command -v unshare >/dev/null && [ -z "${CORVANTA_BENCH_NETNS:-}" ]; then
  bench_build "$build_dir" local_status_bench
  exec env CORVANTA_BENCH_NETNS=1 unshare -n bash "$PWD/bench/local_status.sh" "$@"
fi
if [ -n "${CORVANTA_BENCH_NETNS:-}" ]; then
  ip link set lo up
else
  bench_build "$build_dir" local_status_bench
fi
"$build_dir/bench/local_status_bench" "$resources" "$polls"
