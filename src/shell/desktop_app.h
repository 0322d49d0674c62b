// The program's start-up and run loop: the application context built on its own
// thread, GApplication with one instance per user (the session bus, or the lock
// and socket fallback without one), the managed states, the window "main" and its
// web view over the command dispatcher, the setup hook, the run events and the
// exit steps. SIGTERM, SIGINT and SIGHUP request the same exit as the tray's quit.
#pragma once

namespace corvanta::shell {

inline constexpr int kStartupFailureExitCode = 101;

// Does not return while the program runs; the process's exit code.
int run_desktop_app(int argc, char** argv);

}  // namespace corvanta::shell
