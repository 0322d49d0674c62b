#!/usr/bin/env bash
# The layer check passes on the tree as it is, and fails, naming the file and the
# line, once a scratch copy of the tree gets one upward include.
set -euo pipefail
repo=$1
check="$repo/scripts/check-layers.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

bash "$check" "$repo" >/dev/null

cp -r "$repo/LAYERS" "$repo/src" "$repo/tools" "$scratch/"
target=$scratch/src/native_receiver/state/utf8_text.cpp
printf '#include "native_receiver/runtime/router.h"\n' >>"$target"
line=$(wc -l <"$target")
if output=$(bash "$check" "$scratch" 2>&1); then
  echo "FAIL: an upward include was accepted" >&2
  exit 1
fi
expected="src/native_receiver/state/utf8_text.cpp:$line: src/native_receiver/state includes src/native_receiver/runtime"
if ! grep -qF "$expected" <<<"$output"; then
  printf 'FAIL: the refusal does not name the file and line:\n%s\n' "$output" >&2
  exit 1
fi
echo "1 passed, 0 failed"
