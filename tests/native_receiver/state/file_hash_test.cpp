/*
 * Checks SHA-256 over strings, named files, open descriptors and input given in pieces. Two
 * published digests anchor the in-memory function, which then serves as the reference for files
 * too large to list a digest for.
 */
#include "native_receiver/state/file_hash.h"

#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/expected_matchers.h"
#include "support/temp_dir.h"

namespace corvanta::native_receiver::state {
namespace {

constexpr std::string_view kEmptyDigest =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr std::string_view kAbcDigest =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(FileHashTest, DigestsOfKnownInputs) {
  testing::TempDir dir;
  testing::write_file(dir / "empty", "");
  testing::write_file(dir / "abc", "abc");
  EXPECT_THAT(sha256_file_hex(dir / "empty"), IsOkAndHolds(kEmptyDigest));
  EXPECT_THAT(sha256_file_hex(dir / "abc"), IsOkAndHolds(kAbcDigest));
  EXPECT_EQ(sha256_hex(""), kEmptyDigest);
  EXPECT_EQ(sha256_hex("abc"), kAbcDigest);
}

// Around the piece size, where the reading moves to a second thread and the
// two buffers take turns; also from an offset of an open descriptor.
TEST(FileHashTest, FilesOfEverySizeAroundThePieceMatchTheInMemoryDigest) {
  testing::TempDir dir;
  // The last two sizes need more than two pieces: one ends in a partial piece, the other exactly
  // on a boundary.
  for (std::size_t size : {kFileHashPieceSize - 1, kFileHashPieceSize, kFileHashPieceSize + 1,
                           2 * kFileHashPieceSize + 4097, 3 * kFileHashPieceSize}) {
    std::string contents(size, '\0');
    // The pattern repeats every 251 bytes, a prime, so pieces that are swapped or hashed twice
    // change the digest unless the piece size is a multiple of 251.
    for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>(i * 7 % 251);
    testing::write_file(dir / "big", contents);
    EXPECT_THAT(sha256_file_hex(dir / "big"), IsOkAndHolds(sha256_hex(contents))) << size;

    platform::UniqueFd fd(::open((dir / "big").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    // Hashing starts at the current offset and does not rewind, hence substr(5) below. The
    // descriptor is moved into the call.
    ASSERT_EQ(::lseek(fd.get(), 5, SEEK_SET), 5);
    EXPECT_THAT(sha256_open_file_hex(std::move(fd)), IsOkAndHolds(sha256_hex(contents.substr(5)))) << size;
  }
}

TEST(FileHashTest, HashingInPiecesEqualsHashingAtOnce) {
  Sha256 hasher;
  hasher.update("a");
  // An empty piece in the middle must leave the running digest unchanged.
  hasher.update("");
  hasher.update("bc");
  EXPECT_EQ(sha256_finish_hex(std::move(hasher)), kAbcDigest);
}

TEST(FileHashTest, ErrorsAreTheSystemTextWithoutPrefix) {
  testing::TempDir dir;
  EXPECT_THAT(sha256_file_hex(dir / "missing"),
              IsErrorWith("No such file or directory (os error 2)"));
  // A folder can be opened for reading, so this error arises from the read and not from the open.
  EXPECT_THAT(sha256_file_hex(dir.path()), IsErrorWith("Is a directory (os error 21)"));
}

}  // namespace
}  // namespace corvanta::native_receiver::state
