// Runs a helper program without a shell and collects its standard output, within a
// time limit: standard input reads /dev/null, standard error is discarded, the
// child runs in a process group of its own, and when the limit passes the group is
// killed and the child reaped, so a hung helper never holds a worker or leaves a
// zombie.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace corvanta::platform {

struct ProgramResult {
  int exit_code = 0;   // the exit status; 128 + the signal for a child ended by one
  std::string output;  // standard output, at most kMaxProgramOutputBytes
};

inline constexpr std::size_t kMaxProgramOutputBytes = 1024 * 1024;

enum class ProgramFailure {
  NotStarted,  // posix_spawn or the pipe failed
  TimedOut,    // killed at the limit
  Unreadable,  // reading its output failed
};

// Runs `program` (an absolute path; PATH is never searched) with `arguments`, the
// environment LC_ALL=C only.
[[nodiscard]] std::expected<ProgramResult, ProgramFailure> run_program(const std::filesystem::path& program,
                                                                       const std::vector<std::string>& arguments,
                                                                       std::chrono::milliseconds time_limit);

}  // namespace corvanta::platform
