# Sourced first by the benchmark scripts (bash): strict mode, the repository's
# root as the working folder, their build (bench/lib/build.sh), and a scratch
# folder removed at exit with every process started here.
set -euo pipefail
cd "$(dirname "$0")/.."

source bench/lib/build.sh

# scratch_folder makes $work; at exit the processes in $pid and ${bench_pids[@]}
# end and it is removed.
pid=
bench_pids=()
bench_cleanup() {
  local each
  for each in $pid "${bench_pids[@]}"; do kill "$each" 2>/dev/null && wait "$each" 2>/dev/null || true; done
  rm -rf "$work"
}
scratch_folder() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/corvanta-bench-XXXXXX")
  trap bench_cleanup EXIT
}
