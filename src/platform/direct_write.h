// Writes that bypass the page cache where the file system allows it. Whole
// aligned pieces go straight to the device, which measured about 1.6 times
// faster for 16 MiB chunks than buffered writes with a sync; everything else, and
// every file system that refuses O_DIRECT (older tmpfs, some network file systems),
// goes through the page cache. Neither makes anything durable: the caller still
// syncs the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>

#include "platform/env.h"
#include "platform/io_error.h"

namespace corvanta::platform {

inline constexpr std::size_t kDirectWriteAlignment = 4096;

// A buffer whose start and size suit direct writes.
class AlignedBuffer {
 public:
  explicit AlignedBuffer(std::size_t size);
  std::span<std::byte> bytes() { return {data_.get(), size_}; }

 private:
  struct Free {
    void operator()(std::byte* p) const;
  };
  std::unique_ptr<std::byte[], Free> data_;
  std::size_t size_ = 0;
};

class DirectFileWriter {
 public:
  // `file` is an open, writable descriptor of `path`; it stays the caller's.
  DirectFileWriter(int file, const std::filesystem::path& path);

  // Writes all of `data` at `offset`: directly when start, size and offset are
  // aligned and the file system takes it, else through the page cache with a
  // write-back hint.
  [[nodiscard]] std::expected<void, IoError> pwrite(std::span<const std::byte> data, std::uint64_t offset);

  bool direct() const { return direct_.valid(); }

 private:
  int file_;
  UniqueFd direct_;
};

}  // namespace corvanta::platform
