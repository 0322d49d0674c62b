/*
 * Resolves a bare program name to a path by walking the search folders in order, and separately
 * starts a given path as an independent process. The two do not call each other:
 * start_detached_program hands its path to posix_spawn as it is, with no PATH search. A caller
 * learns only whether the start worked, since the exit status is collected on a detached thread
 * and dropped.
 */
#include "platform/program_launch.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/spawn_setup.h"

extern char** environ;

namespace corvanta::platform {
namespace {

// stat follows symbolic links, so a link to a program qualifies. The regular-file test is needed
// because folders usually carry the execute bit too.
bool is_executable_file(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string search_path() {
  if (const char* path = std::getenv("PATH")) return path;
  const std::size_t size = ::confstr(_CS_PATH, nullptr, 0);
  std::string fallback(size, '\0');
  if (size > 0) ::confstr(_CS_PATH, fallback.data(), size);
  // confstr counts the terminating null in its size, so that character must go before the text is
  // split into folders.
  if (!fallback.empty() && fallback.back() == '\0') fallback.pop_back();
  return fallback;
}

}  // namespace

std::expected<std::filesystem::path, IoError> find_program_on_path(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::unexpected(io_error_from_errno(ENOENT));
  const std::string folders = search_path();
  std::size_t begin = 0;
  // The bound includes the size itself so that a trailing empty entry counts: in "/bin:" the
  // second round begins at 5, the text's length, and tries the current folder.
  while (begin <= folders.size()) {
    const std::size_t end = std::min(folders.find(':', begin), folders.size());
    const std::string folder = folders.substr(begin, end - begin);
    const std::filesystem::path candidate = std::filesystem::path(folder.empty() ? "." : folder) / name;
    if (is_executable_file(candidate)) return candidate;
    begin = end + 1;
  }
  return std::unexpected(io_error_from_errno(ENOENT));
}

std::expected<void, IoError> start_detached_program(const std::filesystem::path& program,
                                                    const std::vector<std::string>& arguments) {
  SpawnSetup setup;
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
  }
  // Its own session: a signal to the program's group never reaches the panel.
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSID);
  // The pointers borrow from name and arguments, which must stay alive and unchanged until
  // posix_spawn returns.
  std::vector<char*> argv;
  const std::string name = program.filename().native();
  argv.push_back(const_cast<char*>(name.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns the error number itself, so that value is converted and not errno.
  const int failed = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
  if (failed != 0) return std::unexpected(io_error_from_errno(failed));
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace corvanta::platform
