#!/usr/bin/env bash
# The logs view's full log panel holding 240 lines with "Follow latest" on, fed
# poll ticks that replace every line: tick-to-paint time and main-thread work per
# tick (p50, p99) from Chromium's performance trace, beside the bare
# backup_space_recent_logs round trip of the same host, measured in the same run.
# Ends with one line of key=value pairs. A benchmark, not a test.
#   bench/ui_log_panel.sh [ticks] [build-dir]
source "$(dirname "$0")/lib/bench_setup.sh"

ticks=${1:-15}
build_dir=${2:-build/release}
bench_build "$build_dir" corvanta-dev-host
# Receivers bind fixed ports: run in a private network namespace when we may.
if [ "$(id -u)" = 0 ] && [ -z "${CORVANTA_BENCH_NETNS:-}" ]; then
  exec env CORVANTA_BENCH_NETNS=1 unshare -n sh -c 'ip link set lo up; exec node bench/ui_log_panel.mjs "$0" "$1"' \
    "$build_dir/tools/corvanta-dev-host" "$ticks"
fi
exec node bench/ui_log_panel.mjs "$build_dir/tools/corvanta-dev-host" "$ticks"
