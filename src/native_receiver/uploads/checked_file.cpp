#include "native_receiver/uploads/checked_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace corvanta::native_receiver::uploads {

std::expected<CheckedFile, platform::IoError> open_checked_file(const std::filesystem::path& canonical_path) {
  // O_NONBLOCK: a FIFO opens at once and is then turned away by its type.
  const int fd = ::open(canonical_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(platform::io_error_from_errno(errno));
  auto owned = std::make_shared<const platform::UniqueFd>(fd);
  struct stat info {};
  if (::fstat(owned->get(), &info) != 0) return std::unexpected(platform::io_error_from_errno(errno));
  return CheckedFile{std::move(owned), S_ISREG(info.st_mode), static_cast<std::uint64_t>(info.st_size)};
}

}  // namespace corvanta::native_receiver::uploads
