#include "logs/log_file_read.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/env.h"

namespace corvanta::logs {

std::expected<std::string, platform::IoError> read_regular_log_file(
    const std::filesystem::path& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(platform::io_error_from_errno(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(platform::io_error_from_errno(errno));
  if (!S_ISREG(info.st_mode)) {
    return std::unexpected(
        platform::io_error_custom(platform::IoErrorKind::InvalidInput, "not a regular file"));
  }
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[64 * 1024];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(platform::io_error_from_errno(errno));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

}  // namespace corvanta::logs
