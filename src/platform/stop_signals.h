// How a tool that serves until it is told to stop waits for SIGINT or SIGTERM.
#pragma once

#include <csignal>

namespace corvanta::platform {

// Blocks SIGINT and SIGTERM in the calling thread before any other starts, so
// every thread inherits the mask and only `wait_for_stop_signal` sees them.
[[nodiscard]] sigset_t block_stop_signals();

// Returns once one of `signals` arrives.
void wait_for_stop_signal(const sigset_t& signals);

}  // namespace corvanta::platform
