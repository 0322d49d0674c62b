/*
 * Forks a child that detaches its mounts, runs the body and sends the returned text back through a
 * pipe. The parent reads the pipe to its end, waits for the child and uses the exit status to tell
 * a report from a missing namespace or a failed child.
 */
#include "support/mount_namespace.h"

#include <array>
#include <cerrno>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace corvanta::testing {
namespace {

// Reserved for a failed namespace setup; a body must not exit with it.
constexpr int kNoNamespaceExit = 77;

void write_all_to(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::optional<std::string> run_in_private_mount_namespace(const std::function<std::string()>& body) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return std::nullopt;
  pid_t child = ::fork();
  if (child < 0) {
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return std::nullopt;
  }
  if (child == 0) {
    ::close(pipe_fds[0]);
    // _exit() skips the exit handlers and buffered output that the child inherited from the test
    // process.
    if (::unshare(CLONE_NEWNS) != 0) ::_exit(kNoNamespaceExit);
    // The copied mounts keep sharing events with the originals until this recursive change.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(kNoNamespaceExit);
    write_all_to(pipe_fds[1], body());
    ::close(pipe_fds[1]);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  // Reading comes before waitpid(): a report larger than the pipe's capacity would otherwise leave
  // the child blocked in write() and the parent waiting for it.
  std::string report;
  std::array<char, 4096> buffer;
  while (true) {
    ssize_t n = ::read(pipe_fds[0], buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    report.append(buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == kNoNamespaceExit) return std::nullopt;
  // The number is the raw wait status, so exit code 1 shows as 256.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed with status " + std::to_string(status);
  return report;
}

}  // namespace corvanta::testing
