/*
 * Reads a file in order while telling the kernel what will be needed next. open() and adopt() both
 * give the sequential hint, and read() then moves the read-ahead window along as bytes are
 * consumed. The hints' results are ignored, so a refused one costs only speed.
 */
#include "native_receiver/state/file_reader.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace corvanta::native_receiver::state {
namespace {

// How far ahead of the reader the disk is kept busy, asked for in steps.
constexpr std::uint64_t kReadAhead = 8 * 1024 * 1024;
constexpr std::uint64_t kReadAheadStep = 2 * 1024 * 1024;

}  // namespace

std::expected<FileReader, platform::IoError> FileReader::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(platform::io_error_from_errno(errno));
  // Readers go from start to end: a larger read-ahead window, and only a hint.
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return FileReader(platform::UniqueFd(fd));
}

FileReader FileReader::adopt(platform::UniqueFd fd) {
  (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return FileReader(std::move(fd));
}

std::expected<std::size_t, platform::IoError> FileReader::read(std::span<std::byte> out) {
  while (true) {
    ssize_t n = ::read(fd_.get(), out.data(), out.size());
    if (n >= 0) {
      position_ += static_cast<std::uint64_t>(n);
      // With 64 KiB reads the first one asks up to 8 MiB + 64 KiB; the next request comes once the
      // position reaches 2 MiB + 64 KiB, so most reads make no extra system call.
      if (n > 0 && position_ + kReadAhead >= requested_ + kReadAheadStep) {
        // Starts where the last request ended, so no range is asked for twice.
        std::uint64_t from = std::max(requested_, position_);
        requested_ = position_ + kReadAhead;
        (void)::posix_fadvise(fd_.get(), static_cast<off_t>(from), static_cast<off_t>(requested_ - from),
                              POSIX_FADV_WILLNEED);
      }
      return static_cast<std::size_t>(n);
    }
    if (errno != EINTR) return std::unexpected(platform::io_error_from_errno(errno));
  }
}

std::expected<std::string, platform::IoError> read_whole_file(const std::filesystem::path& path) {
  auto reader = FileReader::open(path);
  if (!reader) return std::unexpected(reader.error());
  std::string contents;
  std::array<std::byte, 64 * 1024> buffer;
  while (true) {
    auto n = reader->read(buffer);
    if (!n) return std::unexpected(n.error());
    // Zero bytes is the only normal way out; an empty file gives "".
    if (*n == 0) return contents;
    contents.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
}

}  // namespace corvanta::native_receiver::state
