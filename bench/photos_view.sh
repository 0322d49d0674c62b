#!/usr/bin/env bash
# The photos view over a library of 100,000 resources in headless chromium
# against the development host: frame work while the grid pages forward 200 times
# by cursor (every tenth page scrolled while its thumbnails arrive), memory after a
# forced GC at page 10 and at the last page, and the first grid page beside the
# bare round trip of its command, run by run. Ends with one line of key=value
# pairs. A benchmark, not a test.
#   bench/photos_view.sh [build-dir] [rows] [pages] [runs]
source "$(dirname "$0")/lib/bench_setup.sh"

build_dir=${1:-build/release}
rows=${2:-100000}
pages=${3:-200}
runs=${4:-50}
command -v ffmpeg >/dev/null || { echo "needs ffmpeg" >&2; exit 1; }
source bench/lib/build.sh
bench_build "$build_dir" corvanta-dev-host photos_view_index
args=("$build_dir/tools/corvanta-dev-host" "$build_dir/bench/photos_view_index" "$rows" "$pages" "$runs")
# Receivers bind fixed ports: run in a private network namespace when we may.
if [ "$(id -u)" = 0 ] && [ -z "${CORVANTA_BENCH_NETNS:-}" ]; then
  exec env CORVANTA_BENCH_NETNS=1 unshare -n sh -c 'ip link set lo up; exec node bench/photos_view.mjs "$@"' sh "${args[@]}"
fi
exec node bench/photos_view.mjs "${args[@]}"
