/*
 * Runs a test tool as a child process, with its stdout on a pipe to the parent and its stderr in a
 * file. The constructor spawns it, read_line() assembles lines from the pipe, and stop() and the
 * destructor both end in wait(), which collects the exit status. pid_ is the shared state: it is
 * positive only while there is a child to signal or wait for. free_local_port() stands apart and
 * asks the kernel for an unused port.
 */
#include "e2e/receiver_process.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

extern char** environ;

namespace corvanta::e2e {

ReceiverProcess::ReceiverProcess(const std::vector<std::string>& arguments,
                                 const std::filesystem::path& stderr_path)
    : ReceiverProcess(CORVANTA_RECEIVER_TOOL, arguments, stderr_path) {}

ReceiverProcess::ReceiverProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                 const std::filesystem::path& stderr_path) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicate has no close-on-exec flag, so the child keeps stdout while both pipe2
  // descriptors close on exec.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::vector<std::string> owned{program.string()};
  owned.insert(owned.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // Taken only once `owned` is complete, since growing it would invalidate these pointers.
  for (auto& argument : owned) argv.push_back(argument.data());
  argv.push_back(nullptr);
  if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  // The parent must drop its write end, or read_line() would never see end-of-file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  stdout_fd_ = pipe_fds[0];
}

ReceiverProcess::~ReceiverProcess() {
  if (pid_ > 0) (void)stop(SIGKILL);
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
}

std::optional<std::string> ReceiverProcess::read_line() {
  // Bytes past the newline stay for the next call: "a\nb" returns "a" and keeps "b".
  while (buffered_.find('\n') == std::string::npos) {
    pollfd ready{stdout_fd_, POLLIN, 0};
    if (::poll(&ready, 1, 30'000) <= 0) return std::nullopt;
    char chunk[512];
    const ssize_t n = ::read(stdout_fd_, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buffered_.append(chunk, static_cast<std::size_t>(n));
  }
  const std::size_t end = buffered_.find('\n');
  std::string line = buffered_.substr(0, end);
  buffered_.erase(0, end + 1);
  return line;
}

int ReceiverProcess::stop(int signal_number) {
  if (pid_ <= 0) return -1;
  ::kill(pid_, signal_number);
  return wait();
}

int ReceiverProcess::wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // The kernel may reuse the number, so a later stop() must not signal it.
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::uint16_t free_local_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  std::uint16_t port = 0;
  // Port 0 makes the kernel choose; getsockname reads the choice back. On failure 0 is returned.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

}  // namespace corvanta::e2e
