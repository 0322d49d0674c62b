#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) in build/fuzz and runs
# each for a bounded time. Usage: scripts/fuzz.sh [seconds]   (default 30)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
build_dir=${CORVANTA_FUZZ_BUILD_DIR:-build/fuzz}
# clang 16: the first clang whose concepts support lets libstdc++ 12 offer std::expected.
cxx=${CORVANTA_FUZZ_CXX:-clang++-16}
cc=${CORVANTA_FUZZ_CC:-clang-16}

cmake -S . -B "$build_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" \
  -DCORVANTA_FUZZ=ON -DCORVANTA_FUZZ_SECONDS="$seconds" \
  -DCORVANTA_TESTS=OFF -DCORVANTA_DESKTOP=OFF -DCORVANTA_WERROR=ON
# Everything this configuration builds, not only the fuzzers: the clang build also
# catches what g++ lets through (dangling views, lookup errors).
cmake --build "$build_dir" --parallel "${CORVANTA_JOBS:-4}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build_dir"
ctest --output-on-failure -R fuzzer
