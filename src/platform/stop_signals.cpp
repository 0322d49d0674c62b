/*
 * Blocks the stop signals so that they stay pending instead of ending the process, then takes one
 * with sigwait from the same set.
 */
#include "platform/stop_signals.h"

#include <pthread.h>

namespace corvanta::platform {

sigset_t block_stop_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

void wait_for_stop_signal(const sigset_t& signals) {
  int received = 0;
  while (sigwait(&signals, &received) != 0) {
  }
}

}  // namespace corvanta::platform
