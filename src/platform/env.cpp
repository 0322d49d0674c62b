/*
 * Puts the system's clocks, random source and file calls behind a replaceable interface, and
 * builds complete writes on top of it. env() returns the replacement that a ScopedEnv has stored
 * in a shared atomic pointer, or the POSIX implementation when there is none. Failed system calls
 * come back as an IoError made from errno. A single read or write may transfer less than asked;
 * write_all and pwrite_all repeat the call until the buffer is used up.
 */
#include "platform/env.h"

#include "platform/volume_probe.h"

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace corvanta::platform {
namespace {

class PosixEnv final : public Env {
 public:
  std::chrono::system_clock::time_point system_now() override {
    return std::chrono::system_clock::now();
  }
  std::chrono::steady_clock::time_point steady_now() override {
    return std::chrono::steady_clock::now();
  }

  std::expected<void, IoError> secure_random(std::span<std::uint8_t> out) override {
    std::size_t filled = 0;
    // getrandom may return fewer bytes than requested or be interrupted by a signal, so the loop
    // continues from the first unfilled byte.
    while (filled < out.size()) {
      ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(io_error_from_errno(errno));
      }
      filled += static_cast<std::size_t>(n);
    }
    return {};
  }

  // A result of 0 for a non-empty buffer means end of file. An interrupted call is returned as an
  // error, not retried.
  std::expected<std::size_t, IoError> read(int fd, std::span<std::byte> out) override {
    ssize_t n = ::read(fd, out.data(), out.size());
    if (n < 0) return std::unexpected(io_error_from_errno(errno));
    return static_cast<std::size_t>(n);
  }

  std::expected<std::size_t, IoError> write(int fd, std::span<const std::byte> data) override {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) return std::unexpected(io_error_from_errno(errno));
    return static_cast<std::size_t>(n);
  }

  // Writes at the given offset without moving the descriptor's file position.
  std::expected<std::size_t, IoError> pwrite(int fd, std::span<const std::byte> data,
                                             std::uint64_t offset) override {
    ssize_t n = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
    if (n < 0) return std::unexpected(io_error_from_errno(errno));
    return static_cast<std::size_t>(n);
  }

  std::expected<void, IoError> sync(int fd) override {
    if (::fsync(fd) != 0) return std::unexpected(io_error_from_errno(errno));
    return {};
  }

  // An existing target file is replaced in one step; use rename_noreplace where it must survive.
  std::expected<void, IoError> rename(const std::filesystem::path& from,
                                      const std::filesystem::path& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(io_error_from_errno(errno));
    return {};
  }

  std::expected<void, IoError> rename_noreplace(const std::filesystem::path& from,
                                                const std::filesystem::path& to) override {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    int err = errno;
    // An existing target (EEXIST) is reported here. Only EINVAL and ENOSYS, which can mean that
    // the flag or the call is not supported, lead to the fallback.
    if (err != EINVAL && err != ENOSYS) return std::unexpected(io_error_from_errno(err));
    // No RENAME_NOREPLACE on this file system: link refuses an existing target too.
    if (::link(from.c_str(), to.c_str()) != 0) return std::unexpected(io_error_from_errno(errno));
    // Until this succeeds both names refer to the same file, so an error here leaves the target in
    // place beside the source.
    if (::unlink(from.c_str()) != 0) return std::unexpected(io_error_from_errno(errno));
    return {};
  }

  std::expected<void, IoError> sync_directory(const std::filesystem::path& dir) override {
    // Syncing the directory is what makes a new or renamed entry durable. An empty path, as
    // parent_path() gives for a bare file name, means the current directory.
    UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return std::unexpected(io_error_from_errno(errno));
    if (::fsync(fd.get()) != 0) return std::unexpected(io_error_from_errno(errno));
    return {};
  }

  std::expected<FreeSpace, IoError> free_space(const std::filesystem::path& path) override {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return std::unexpected(io_error_from_errno(errno));
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize: 1000 blocks of
    // 4096 bytes are 4096000 bytes. The casts make the product 64-bit.
    return FreeSpace{static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize,
                     static_cast<std::uint64_t>(info.f_blocks) * info.f_frsize};
  }

  std::expected<UniqueFd, IoError> open_directory(int dir_fd,
                                                  const std::filesystem::path& name) override {
    // O_NOFOLLOW makes the open fail when the last component is a symbolic link.
    UniqueFd fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return std::unexpected(io_error_from_errno(errno));
    return fd;
  }

  std::expected<void, IoError> make_directory(int dir_fd, const std::filesystem::path& name,
                                              mode_t mode) override {
    // The process umask can remove bits from the mode, and an existing name is an error.
    if (::mkdirat(dir_fd, name.c_str(), mode) != 0) return std::unexpected(io_error_from_errno(errno));
    return {};
  }

  std::expected<VolumeIdentity, IoError> volume_identity(const std::filesystem::path& path) override {
    return probe_volume_identity(path);
  }
};

// Null means that no replacement is installed.
std::atomic<Env*> current_env{nullptr};

}  // namespace

Env& posix_env() {
  static PosixEnv instance;
  return instance;
}

Env& env() {
  // The acquire load pairs with the release in ScopedEnv, so a thread that sees a replacement also
  // sees it fully constructed.
  Env* e = current_env.load(std::memory_order_acquire);
  return e != nullptr ? *e : posix_env();
}

std::expected<UniqueFd, IoError> EnvWrapper::open_directory(int dir_fd,
                                                             const std::filesystem::path& name) {
  return target_.open_directory(dir_fd, name);
}

// Only the address is stored, so the replacement must outlive this scope. Remembering the previous
// pointer lets scopes nest, provided they end in reverse order.
ScopedEnv::ScopedEnv(Env& replacement)
    : previous_(current_env.exchange(&replacement, std::memory_order_acq_rel)) {}

ScopedEnv::~ScopedEnv() { current_env.store(previous_, std::memory_order_release); }

std::expected<void, IoError> write_all(int fd, std::span<const std::byte> data) {
  while (!data.empty()) {
    auto n = env().write(fd, data);
    if (!n) {
      if (n.error().kind == IoErrorKind::Interrupted) continue;
      return std::unexpected(n.error());
    }
    // Without this check, a write that makes no progress would repeat forever.
    if (*n == 0) return std::unexpected(io_error_custom(IoErrorKind::WriteZero, "failed to write whole buffer"));
    data = data.subspan(*n);
  }
  return {};
}

std::expected<void, IoError> pwrite_all(int fd, std::span<const std::byte> data,
                                        std::uint64_t offset) {
  while (!data.empty()) {
    auto n = env().pwrite(fd, data, offset);
    if (!n) {
      if (n.error().kind == IoErrorKind::Interrupted) continue;
      return std::unexpected(n.error());
    }
    if (*n == 0) return std::unexpected(io_error_custom(IoErrorKind::WriteZero, "failed to write whole buffer"));
    data = data.subspan(*n);
    // Offset and span advance together: after 4 of 10 bytes at offset 100, the next call writes 6
    // bytes at 104.
    offset += *n;
  }
  return {};
}

// Closes the descriptor held so far, if any, before taking over the new one, which must therefore
// be a different descriptor. A negative value means none.
void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

}  // namespace corvanta::platform

namespace corvanta::platform {

// Starts writing dirty pages out without waiting for them. The result is ignored because this is
// only a hint; durability still needs a sync.
void start_writeback(int fd, std::uint64_t offset, std::uint64_t length) {
  (void)::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(length),
                          SYNC_FILE_RANGE_WRITE);
}

}  // namespace corvanta::platform
