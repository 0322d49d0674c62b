#!/usr/bin/env bash
# Runs a test program on its own virtual X display and its own session bus, with a
# temporary home and XDG folders: nothing reaches the real home or the user's bus.
set -euo pipefail
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/home" "$root/config" "$root/data" "$root/cache" "$root/runtime"
chmod 0700 "$root/runtime"
export HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data" \
  XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/runtime"
"$(dirname "$0")/../window_placement/under_xvfb.sh" dbus-run-session -- "$@"
