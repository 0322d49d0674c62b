#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build_dir=${CORVANTA_BUILD_DIR:-build/release}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANTA_TESTS=OFF
cmake --build "$build_dir" --parallel "$(nproc)"

if [ -x "$build_dir/src/corvanta-desktop" ]; then
  exec "$build_dir/src/corvanta-desktop" "$@"
fi
if [ -x "$build_dir/tools/corvanta-receiver" ]; then
  root=${1:-"$HOME/Pictures/Corvanta Library/Receiver"}
  echo "starting a receiver on $root" >&2
  exec "$build_dir/tools/corvanta-receiver" --root "$root"
fi
echo "built the receiver libraries in $build_dir; the desktop program and the receiver tool are not built yet" >&2
