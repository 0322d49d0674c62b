#!/usr/bin/env bash
# Runs photos_window_test.mjs under under_session.sh. The program's receivers
# listen on the computer's LAN address, so as root the test gets a private
# network namespace whose loopback carries a private address and the default
# route: the receiver finds its address there, and nothing leaves the machine.
#   tests/shell/photos_window_test.sh DESKTOP_PROGRAM SCREENSHOT_DIR
set -euo pipefail
here=$(dirname "$(readlink -f "$0")")
if [ "$(id -u)" = 0 ] && [ -z "${CORVANTA_WINDOW_NETNS:-}" ]; then
  exec env CORVANTA_WINDOW_NETNS=1 unshare -n bash "$here/photos_window_test.sh" "$@"
fi
if [ -n "${CORVANTA_WINDOW_NETNS:-}" ]; then
  ip link set lo up
  ip addr add 10.202.0.1/32 dev lo
  ip route add default dev lo src 10.202.0.1
fi
exec "$here/under_session.sh" node "$here/photos_window_test.mjs" "$@"
