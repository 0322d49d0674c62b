/*
 * Writes aligned pieces through a second descriptor opened with O_DIRECT, and the rest through the
 * caller's own descriptor.
 */
#include "platform/direct_write.h"

#include <fcntl.h>

#include <new>

namespace corvanta::platform {
namespace {

bool aligned(std::uint64_t value) { return value % kDirectWriteAlignment == 0; }

}  // namespace

// A size of 0 still allocates one alignment unit, while bytes() reports an empty span.
AlignedBuffer::AlignedBuffer(std::size_t size)
    : data_(static_cast<std::byte*>(
          ::operator new[](size == 0 ? kDirectWriteAlignment : size, std::align_val_t{kDirectWriteAlignment}))),
      size_(size) {}

// The alignment must match the one given to operator new[].
void AlignedBuffer::Free::operator()(std::byte* p) const {
  ::operator delete[](p, std::align_val_t{kDirectWriteAlignment});
}

// A failed direct open is not an error; pwrite then uses the page cache.
DirectFileWriter::DirectFileWriter(int file, const std::filesystem::path& path)
    : file_(file), direct_(::open(path.c_str(), O_WRONLY | O_DIRECT | O_CLOEXEC)) {}

std::expected<void, IoError> DirectFileWriter::pwrite(std::span<const std::byte> data, std::uint64_t offset) {
  if (direct_.valid() && aligned(offset) && aligned(data.size()) &&
      aligned(reinterpret_cast<std::uintptr_t>(data.data()))) {
    auto written = pwrite_all(direct_.get(), data, offset);
    // Some file systems open with O_DIRECT and refuse the write itself: from
    // then on this file goes through the page cache.
    if (written || written.error().kind != IoErrorKind::InvalidInput) return written;
    direct_.reset();
  }
  // After a refused direct write, the whole piece is written again at the same offset.
  auto written = pwrite_all(file_, data, offset);
  if (written) start_writeback(file_, offset, data.size());
  return written;
}

}  // namespace corvanta::platform
