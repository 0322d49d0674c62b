// How transport code writes a line to the receiver log without knowing the receiver
// state: the owner supplies a writer that takes the receiver lock, appends the line
// and drops it when that lock is poisoned.
#pragma once

#include <functional>

#include "native_receiver/state/log_line.h"

namespace corvanta::native_receiver::runtime {

// Called from any thread, one line per call.
using ReceiverLogWriter = std::function<void(const state::LogLine& line)>;

}  // namespace corvanta::native_receiver::runtime
