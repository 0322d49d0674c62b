#!/usr/bin/env bash
# Runs a node test of the real window (SCRIPT, beside this file) under
# under_session.sh. The program's receivers listen on the computer's LAN address,
# so as root the test gets a private network namespace whose loopback carries a
# private address and the default route: the receiver finds its address there,
# and nothing leaves the machine.
#   tests/shell/window_node_test.sh SCRIPT.mjs ARGUMENTS...
set -euo pipefail
here=$(dirname "$(readlink -f "$0")")
if [ "$(id -u)" = 0 ] && [ -z "${CORVANTA_WINDOW_NETNS:-}" ]; then
  exec env CORVANTA_WINDOW_NETNS=1 unshare -n bash "$here/window_node_test.sh" "$@"
fi
if [ -n "${CORVANTA_WINDOW_NETNS:-}" ]; then
  ip link set lo up
  ip addr add 10.202.0.1/32 dev lo
  ip route add default dev lo src 10.202.0.1
fi
script=$1
shift
exec "$here/under_session.sh" node "$here/$script" "$@"
