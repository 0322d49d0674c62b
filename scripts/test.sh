#!/usr/bin/env bash
# Installs what is missing, builds every target with sanitizers and warnings as
# errors, and runs every test. This is what CI runs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh

# No folder includes one above it (LAYERS).
bash scripts/check-layers.sh

build_dir=${CORVANTA_TEST_BUILD_DIR:-build/test}
# Line tables (-g1) are all the sanitizers' reports need, and keep the build
# folder under half its size with full debug information.
cmake -S . -B "$build_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
  -DCORVANTA_SANITIZE=ON \
  -DCORVANTA_WERROR=ON \
  -DCORVANTA_DESKTOP=ON
# Sanitizer builds of the larger tests take close to 1 GiB per compiler: bound the
# parallel jobs by the memory that is free, not only by the cores.
jobs=${CORVANTA_JOBS:-$(awk -v cores="$(nproc)" '/MemAvailable/ { j = int($2 / 1400000); if (j > cores) j = cores; if (j < 2) j = 2; print j }' /proc/meminfo)}
cmake --build "$build_dir" --parallel "$jobs"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# A short run of the request fuzzer in its own clang build.
bash scripts/fuzz.sh 10

# Receivers refuse uploads that would leave less than their 2 GiB reserve free, so
# a nearly full disk fails the end-to-end tests in ways that look like faults.
tmp_free_kib=$(df -Pk "${TMPDIR:-/tmp}" | awk 'NR == 2 { print $4 }')
if [ "$tmp_free_kib" -lt $((4 * 1024 * 1024)) ]; then
  echo "scripts/test.sh: only $((tmp_free_kib / 1024)) MiB free in ${TMPDIR:-/tmp};" \
    "the receiver tests need more than 2 GiB free there" >&2
fi

# The full suite last, so that its summary closes the run.
cd "$root" && cd "$build_dir"
ctest --output-on-failure --parallel "$(nproc)" --timeout 600
