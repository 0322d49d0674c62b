#!/usr/bin/env bash
# Run by install_test.sh under tests/shell/under_session.sh (a display, a session
# bus, temporary HOME and XDG folders): the build folder's program starts and
# registers nothing at login; the installed program's first start writes the
# autostart entry that starts it in the background.
#   launch_at_login_check.sh BUILD_PROGRAM INSTALLED_PROGRAM
set -euo pipefail
build_program=$1
installed_program=$2
entry=$XDG_CONFIG_HOME/autostart/app.corvanta.desktop.desktop
fail() { echo "FAIL: $*" >&2; exit 1; }

owns_bus_name() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner app.corvanta.desktop 2>/dev/null | grep -q true
}

# Starts `program` in the background and returns once its start-up has run: a
# second launch is answered only after the first one's start-up (launch at login
# included) is done.
start_and_settle() {
  local program=$1
  "$program" --background 2> "$HOME/stderr.txt" &
  pid=$!
  for _ in $(seq 1 600); do
    owns_bus_name && break
    kill -0 "$pid" 2>/dev/null || { cat "$HOME/stderr.txt" >&2; fail "$program ended at start"; }
    sleep 0.1
  done
  owns_bus_name || fail "$program never took its bus name"
  timeout 60 "$program" --background || fail "the second launch of $program failed"
}

stop() {
  kill -TERM "$pid"
  local status=0
  wait "$pid" || status=$?
  [ "$status" = 0 ] || { cat "$HOME/stderr.txt" >&2; fail "the program ended with $status on SIGTERM"; }
}

start_and_settle "$build_program"
[ ! -e "$entry" ] || fail "the build folder's program registered itself at login"
stop

start_and_settle "$installed_program"
[ -f "$entry" ] || { cat "$HOME/stderr.txt" >&2; fail "the installed program wrote no autostart entry"; }
grep -qxF "Exec=$installed_program --background" "$entry" || fail "autostart entry: $(cat "$entry")"
desktop-file-validate "$entry" || fail "the autostart entry does not validate"
stop
