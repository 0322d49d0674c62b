#!/usr/bin/env bash
# Runs a GUI test on its own virtual X display with its own session bus, under a
# temporary HOME with its own XDG folders, removed afterwards. No accessibility
# bus: the program's own leaks stay visible to the leak checker.
set -u
root=$(mktemp -d)
# WebKit's processes may still write their caches for a moment after the program ends.
trap 'rm -rf "$root" 2>/dev/null || { sleep 1; rm -rf "$root"; }' EXIT
mkdir -p "$root/home" "$root/config" "$root/cache" "$root/data" "$root/runtime"
chmod 0700 "$root/runtime"
export HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_CACHE_HOME="$root/cache" XDG_DATA_HOME="$root/data"
export XDG_RUNTIME_DIR="$root/runtime" NO_AT_BRIDGE=1 GDK_BACKEND=x11
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$(dirname "$(readlink -f "$0")")/lsan.supp"
xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" dbus-run-session -- "$@"
