# Sourced by the benchmark scripts (bash), from the repository's root: how they
# build what they run.

# bench_build BUILD_DIR TARGET...: the given targets built in BUILD_DIR, every
# time, so that a benchmark measures the sources as they are and not a binary
# left from before (ninja makes that a no-op when nothing changed). A folder
# already configured is only rebuilt: its options stay as its owner set them
# (a developer's build/release keeps its tests and desktop shell). A folder not
# configured yet is configured for Release with the project's default options.
bench_build() {
  local dir=$1
  shift
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    local launcher=()
    command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    echo "configuring $dir (Release)" >&2
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null
  fi
  local type
  type=$(bench_cache_value "$dir" CMAKE_BUILD_TYPE)
  [ "$type" = Release ] || echo "note: $dir is a ${type:-default} build, not Release" >&2
  # The machine may be shared: a few jobs, not one per core.
  if ! cmake --build "$dir" --parallel "${BUILD_JOBS:-4}" --target "$@" >"$dir/bench-build.log" 2>&1; then
    tail -n 20 "$dir/bench-build.log" >&2
    echo "building $* in $dir failed (a target that an option of that folder turns off" \
      "needs another folder, given as the build-dir argument)" >&2
    exit 1
  fi
}

# The value of NAME in BUILD_DIR's CMake cache (empty when unset).
bench_cache_value() {
  sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt" 2>/dev/null | head -n 1
}
