/*
 * Starts the child with its standard output on a pipe, reads until the pipe closes, then waits for
 * the exit. One absolute deadline covers reading and waiting together, so a retry after an
 * interrupted call does not extend it. Once the child has started, run_program returns only after
 * wait_until reports it gone or kill_and_reap has ended it.
 */
#include "platform/program_run.h"

#include <cerrno>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/env.h"
#include "platform/spawn_setup.h"

namespace corvanta::platform {
namespace {

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

// Waits for the child until the deadline; false when it is still running then.
bool wait_until(pid_t pid, int& status, Clock::time_point deadline) {
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A negative pid names the process group, so the child's own children that stayed in it die too.
// The wait has no time limit because SIGKILL cannot be caught or ignored.
void kill_and_reap(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::expected<ProgramResult, ProgramFailure> run_program(const std::filesystem::path& program,
                                                         const std::vector<std::string>& arguments,
                                                         std::chrono::milliseconds time_limit) {
  const Clock::time_point deadline = Clock::now() + time_limit;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(ProgramFailure::NotStarted);
  UniqueFd read_end(pipe_fds[0]);
  UniqueFd write_end(pipe_fds[1]);

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, write_end.get(), 1);
  posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
  // The program ignores SIGPIPE; its helper gets the default back.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  // A spawned child inherits the caller's signal mask. The empty mask keeps signals blocked by
  // block_stop_signals from staying blocked in the child.
  sigset_t no_mask;
  sigemptyset(&no_mask);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  posix_spawnattr_setsigmask(&setup.attributes, &no_mask);
  // Group 0 puts the child in a new group whose id is its own pid, which kill_and_reap relies on.
  posix_spawnattr_setpgroup(&setup.attributes, 0);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

  std::vector<std::string> argv_text{program.string()};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& text : argv_text) argv.push_back(text.data());
  argv.push_back(nullptr);
  std::string locale = "LC_ALL=C";
  char* envp[] = {locale.data(), nullptr};

  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), envp) != 0) {
    return std::unexpected(ProgramFailure::NotStarted);
  }
  // This copy of the write end must close, or read would never report the end of the output.
  write_end.reset();

  ProgramResult result;
  char buffer[8192];
  for (;;) {
    pollfd ready{read_end.get(), POLLIN, 0};
    const int polled = ::poll(&ready, 1, remaining_ms(deadline));
    if (polled < 0 && errno == EINTR) continue;
    if (polled == 0) {
      kill_and_reap(pid);
      return std::unexpected(ProgramFailure::TimedOut);
    }
    const ssize_t got = polled < 0 ? -1 : ::read(read_end.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      kill_and_reap(pid);
      return std::unexpected(ProgramFailure::Unreadable);
    }
    if (got == 0) break;
    // Reading goes on past the cap and drops the excess, so the child does not block on a full
    // pipe. With 1,048,000 bytes held, room is 576, and a read of 8192 bytes adds 576.
    const std::size_t room = kMaxProgramOutputBytes - result.output.size();
    result.output.append(buffer, std::min(room, static_cast<std::size_t>(got)));
  }
  int status = 0;
  // The output can end first, because a program may close its standard output and run on.
  if (!wait_until(pid, status, deadline)) {
    kill_and_reap(pid);
    return std::unexpected(ProgramFailure::TimedOut);
  }
  // A child ended by signal 9 gives 137.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return result;
}

}  // namespace corvanta::platform
