# Sourced first by the benchmark scripts (bash): strict mode, the repository's
# root as the working folder, Release builds of their targets, and a scratch
# folder removed at exit with every process started here.
set -euo pipefail
cd "$(dirname "$0")/.."

# BUILD_DIR configured for Release without tests or the desktop window, and the
# given TARGETS built there.
build_release_targets() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANTA_TESTS=OFF -DCORVANTA_DESKTOP=OFF >/dev/null
  # The machine is shared: a few jobs, not one per core.
  cmake --build "$dir" --parallel "${BUILD_JOBS:-4}" --target "$@" >/dev/null
}

# The program BUILD_DIR/PATH, built as the target its file is named for when it is missing.
ensure_program() {
  [ -x "$1/$2" ] || build_release_targets "$1" "$(basename "$2")"
}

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
