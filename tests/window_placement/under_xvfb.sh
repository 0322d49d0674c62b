#!/usr/bin/env bash
# Runs a test program on its own virtual X display (no window manager), without the
# accessibility bus: the program's own leaks stay visible to the leak checker.
export NO_AT_BRIDGE=1 GDK_BACKEND=x11
exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$@"
