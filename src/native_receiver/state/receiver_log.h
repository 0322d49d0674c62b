// The receiver log of a backup space: one line "[<UTC time stamp>] <message>\n"
// per event in .corvanta/logs/receiver.log, echoed to standard error as
// "[Corvanta Receiver] <message>\n". Tidying work: it never fails and reports
// nothing; when the backup folder is missing or the log cannot be written, the
// event reaches standard error only.
#pragma once

#include <filesystem>
#include <string_view>

#include "native_receiver/state/log_line.h"

namespace corvanta::native_receiver::state {

inline constexpr std::string_view kReceiverLogEchoPrefix = "[Corvanta Receiver] ";

// Appends `line` to the receiver log of `backup_root` (only when that root is an
// existing folder, which is never created here), after letting log maintenance
// compact the file when due, then echoes it to standard error.
// Requires: the caller holds the receiver lock, so one receiver's lines never
// interleave. Takes the log's lock_log_file (logs/log_file_lock.h) inside.
void append_receiver_log(const std::filesystem::path& backup_root, const LogLine& line);

struct NativeReceiverState;

// The same for the receiver's own backup root.
// Requires: the receiver lock is held.
void append_receiver_log(const NativeReceiverState& state, const LogLine& line);

}  // namespace corvanta::native_receiver::state
