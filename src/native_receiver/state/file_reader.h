// Sequential reading of one file, with the system's errors as IoError values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "platform/env.h"
#include "platform/io_error.h"

namespace corvanta::native_receiver::state {

// Opened for reading from start to end (the kernel is told so), and asked to
// fetch a few MiB ahead of the reader, so that the disk works while the caller
// hashes what it has.
class FileReader {
 public:
  [[nodiscard]] static std::expected<FileReader, platform::IoError> open(
      const std::filesystem::path& path);

  // A reader of a descriptor the caller already opened (and checked).
  [[nodiscard]] static FileReader adopt(platform::UniqueFd fd);

  // One read into `out`: the number of bytes read, 0 at the end of the file.
  // An interrupted read is repeated.
  [[nodiscard]] std::expected<std::size_t, platform::IoError> read(std::span<std::byte> out);

 private:
  explicit FileReader(platform::UniqueFd fd) : fd_(std::move(fd)) {}

  platform::UniqueFd fd_;
  std::uint64_t position_ = 0;
  std::uint64_t requested_ = 0;  // the kernel was asked for everything below this
};

// The whole file, read through one FileReader.
[[nodiscard]] std::expected<std::string, platform::IoError> read_whole_file(const std::filesystem::path& path);

}  // namespace corvanta::native_receiver::state
