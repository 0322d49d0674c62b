/*
 * Writes pieces of different alignment through the direct writer and compares the file with a copy
 * of the expected bytes kept in memory. The second test makes the first write fail after the file
 * was opened for direct access, and checks that the writer falls back for good without losing
 * data.
 */
#include "platform/direct_write.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "support/expected_matchers.h"
#include "support/temp_dir.h"

namespace corvanta::platform {
namespace {

// Aligned pieces, an unaligned tail, and an aligned offset from an unaligned
// start in memory: whatever path each takes, the file holds exactly the bytes.
void write_mixed_pieces_and_compare(const std::filesystem::path& path) {
  UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(file.valid());
  DirectFileWriter writer(file.get(), path);
  AlignedBuffer buffer(3 * kDirectWriteAlignment);
  auto bytes = buffer.bytes();
  std::string expected;
  // Fills part of the buffer, writes it at the offset and repeats the same change in the expected
  // text. The fill runs through seven neighbouring values, so a piece that lands shifted shows up.
  // Growing the text with NUL bytes matches how a gap in a file reads.
  auto write = [&](std::size_t from, std::size_t size, std::uint64_t offset, char fill) {
    for (std::size_t i = 0; i < size; ++i) bytes[from + i] = static_cast<std::byte>(fill + i % 7);
    ASSERT_OK(writer.pwrite(bytes.subspan(from, size), offset));
    if (expected.size() < offset + size) expected.resize(offset + size, '\0');
    for (std::size_t i = 0; i < size; ++i) expected[offset + i] = static_cast<char>(bytes[from + i]);
  };
  write(0, 2 * kDirectWriteAlignment, 0, 'a');
  write(0, kDirectWriteAlignment, 2 * kDirectWriteAlignment, 'k');
  write(1, kDirectWriteAlignment, 3 * kDirectWriteAlignment, 'p');  // unaligned start in memory
  write(0, 100, 4 * kDirectWriteAlignment, 'u');                    // unaligned tail
  // The first piece covered units 0 and 1; this one replaces unit 1 only, so its neighbours must
  // survive.
  write(0, kDirectWriteAlignment, kDirectWriteAlignment, 'z');      // overwrite after the tail
  EXPECT_EQ(testing::read_file(path), expected);
}

TEST(DirectWriteTest, EveryPieceLandsWhereverItWasWrittenFrom) {
  testing::TempDir dir;
  write_mixed_pieces_and_compare(dir / "staged");
}

// A file system that opens with O_DIRECT and then refuses the write itself.
class RefusesFirstWriteEnv : public EnvWrapper {
 public:
  RefusesFirstWriteEnv() : EnvWrapper(posix_env()) {}
  std::expected<std::size_t, IoError> pwrite(int fd, std::span<const std::byte> data,
                                             std::uint64_t offset) override {
    // Only the first call is refused, so a second attempt with the same bytes reaches the real
    // file.
    if (!refused_) {
      refused_ = true;
      return std::unexpected(io_error_from_errno(EINVAL));
    }
    return target().pwrite(fd, data, offset);
  }

 private:
  bool refused_ = false;
};

TEST(DirectWriteTest, ARefusedDirectWriteGoesThroughThePageCacheFromThenOn) {
  testing::TempDir dir;
  UniqueFd file(::open((dir / "staged").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  DirectFileWriter writer(file.get(), dir / "staged");
  // Asked before the refusing environment is in place; without direct access there would be no
  // fallback to observe.
  if (!writer.direct()) GTEST_SKIP() << "this file system has no O_DIRECT";
  RefusesFirstWriteEnv refusing;
  ScopedEnv scope(refusing);
  AlignedBuffer buffer(kDirectWriteAlignment);
  std::ranges::fill(buffer.bytes(), std::byte{'d'});
  ASSERT_OK(writer.pwrite(buffer.bytes(), 0));
  // The write succeeded as a whole, yet the writer has switched mode, so later pieces do not try
  // the direct path again.
  EXPECT_FALSE(writer.direct());
  EXPECT_EQ(testing::read_file(dir / "staged"), std::string(kDirectWriteAlignment, 'd'));
}

}  // namespace
}  // namespace corvanta::platform
