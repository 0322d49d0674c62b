#!/usr/bin/env bash
# Installs what is missing, builds every target with sanitizers and warnings as
# errors, and runs every test. This is what CI runs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh

build_dir=${CORVANTA_TEST_BUILD_DIR:-build/test}
cmake -S . -B "$build_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCORVANTA_SANITIZE=ON \
  -DCORVANTA_WERROR=ON \
  -DCORVANTA_DESKTOP=OFF
cmake --build "$build_dir" --parallel "$(nproc)"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# A short run of the request fuzzer in its own clang build.
bash scripts/fuzz.sh 10

# The full suite last, so that its summary closes the run.
cd "$root" && cd "$build_dir"
ctest --output-on-failure --parallel "$(nproc)" --timeout 600
