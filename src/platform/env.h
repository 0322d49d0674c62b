// The seam between the system and the operating system: every call that a test
// must be able to control (clocks, secure random, file reads, writes and syncs,
// renames, free space) goes through the process's current Env. Only PosixEnv makes system
// calls; tests install an EnvWrapper subclass with ScopedEnv to move the clock,
// fail the random source, or fail exactly one write, sync or rename.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>

#include <sys/types.h>

#include "platform/io_error.h"

namespace corvanta::platform {

class UniqueFd;

// 16 bytes that name the file system holding a folder: the same for every folder
// on it, across remounts, reboots and other ports (volume_identity.h).
using VolumeIdentity = std::array<std::uint8_t, 16>;

struct FreeSpace {
  std::uint64_t available_bytes = 0;  // bytes an unprivileged writer may still use
  std::uint64_t total_bytes = 0;
};

class Env {
 public:
  virtual ~Env() = default;

  virtual std::chrono::system_clock::time_point system_now() = 0;
  virtual std::chrono::steady_clock::time_point steady_now() = 0;

  // Fills `out` from the system's secure random source; never falls back to a weaker one.
  [[nodiscard]] virtual std::expected<void, IoError> secure_random(std::span<std::uint8_t> out) = 0;

  // One read(2) call at the descriptor's offset: may give fewer bytes than asked.
  [[nodiscard]] virtual std::expected<std::size_t, IoError> read(int fd,
                                                                 std::span<std::byte> out) = 0;
  // One write(2)/pwrite(2) call: may accept fewer bytes than given.
  [[nodiscard]] virtual std::expected<std::size_t, IoError> write(int fd,
                                                                  std::span<const std::byte> data) = 0;
  [[nodiscard]] virtual std::expected<std::size_t, IoError> pwrite(
      int fd, std::span<const std::byte> data, std::uint64_t offset) = 0;
  // fsync(2): data and metadata.
  [[nodiscard]] virtual std::expected<void, IoError> sync(int fd) = 0;
  // rename(2), replacing the target.
  [[nodiscard]] virtual std::expected<void, IoError> rename(const std::filesystem::path& from,
                                                            const std::filesystem::path& to) = 0;
  // renameat2(RENAME_NOREPLACE), or link+unlink where the file system lacks it:
  // fails with AlreadyExists instead of replacing the target.
  [[nodiscard]] virtual std::expected<void, IoError> rename_noreplace(
      const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Syncs a folder so that a rename inside it reaches the disk.
  [[nodiscard]] virtual std::expected<void, IoError> sync_directory(
      const std::filesystem::path& dir) = 0;
  [[nodiscard]] virtual std::expected<FreeSpace, IoError> free_space(
      const std::filesystem::path& path) = 0;
  // openat(2) of the folder `name` relative to `dir_fd` (AT_FDCWD for a plain path)
  // with O_DIRECTORY|O_NOFOLLOW: a link is refused, never followed.
  [[nodiscard]] virtual std::expected<UniqueFd, IoError> open_directory(
      int dir_fd, const std::filesystem::path& name) = 0;
  // mkdirat(2): one new folder `name` relative to `dir_fd`.
  [[nodiscard]] virtual std::expected<void, IoError> make_directory(
      int dir_fd, const std::filesystem::path& name, mode_t mode) = 0;
  // The identity of the file system that holds `path` (links followed).
  [[nodiscard]] virtual std::expected<VolumeIdentity, IoError> volume_identity(
      const std::filesystem::path& path) = 0;
};

// The real implementation; a process-wide singleton.
Env& posix_env();

// The Env in force for this process: posix_env() unless a test installed another.
Env& env();

// Forwards every call to a target Env; subclasses override the calls they fake.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env& target) : target_(target) {}

  std::chrono::system_clock::time_point system_now() override { return target_.system_now(); }
  std::chrono::steady_clock::time_point steady_now() override { return target_.steady_now(); }
  std::expected<void, IoError> secure_random(std::span<std::uint8_t> out) override {
    return target_.secure_random(out);
  }
  std::expected<std::size_t, IoError> read(int fd, std::span<std::byte> out) override {
    return target_.read(fd, out);
  }
  std::expected<std::size_t, IoError> write(int fd, std::span<const std::byte> data) override {
    return target_.write(fd, data);
  }
  std::expected<std::size_t, IoError> pwrite(int fd, std::span<const std::byte> data,
                                             std::uint64_t offset) override {
    return target_.pwrite(fd, data, offset);
  }
  std::expected<void, IoError> sync(int fd) override { return target_.sync(fd); }
  std::expected<void, IoError> rename(const std::filesystem::path& from,
                                      const std::filesystem::path& to) override {
    return target_.rename(from, to);
  }
  std::expected<void, IoError> rename_noreplace(const std::filesystem::path& from,
                                                const std::filesystem::path& to) override {
    return target_.rename_noreplace(from, to);
  }
  std::expected<void, IoError> sync_directory(const std::filesystem::path& dir) override {
    return target_.sync_directory(dir);
  }
  std::expected<FreeSpace, IoError> free_space(const std::filesystem::path& path) override {
    return target_.free_space(path);
  }
  std::expected<UniqueFd, IoError> open_directory(int dir_fd,
                                                  const std::filesystem::path& name) override;
  std::expected<void, IoError> make_directory(int dir_fd, const std::filesystem::path& name,
                                              mode_t mode) override {
    return target_.make_directory(dir_fd, name, mode);
  }
  std::expected<VolumeIdentity, IoError> volume_identity(const std::filesystem::path& path) override {
    return target_.volume_identity(path);
  }

 protected:
  Env& target() { return target_; }

 private:
  Env& target_;
};

// Installs `replacement` as the process's Env for the lifetime of this object.
// Scopes nest; each restores the Env that was in force before it.
class ScopedEnv {
 public:
  explicit ScopedEnv(Env& replacement);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  Env* previous_;
};

// Writes every byte through env().write: an interrupted write is repeated, a write
// that accepts no bytes is a WriteZero error.
[[nodiscard]] std::expected<void, IoError> write_all(int fd, std::span<const std::byte> data);

// The same at an offset through env().pwrite.
[[nodiscard]] std::expected<void, IoError> pwrite_all(int fd, std::span<const std::byte> data,
                                                      std::uint64_t offset);

// Asks the kernel to start writing these bytes of the file back to the disk now,
// without waiting, so that a later sync has less left to do. Only a hint: it
// makes nothing durable, and where it is unsupported nothing happens.
void start_writeback(int fd, std::uint64_t offset, std::uint64_t length);

// A descriptor owned for its lifetime.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

}  // namespace corvanta::platform
