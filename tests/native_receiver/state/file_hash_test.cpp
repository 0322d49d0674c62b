#include "native_receiver/state/file_hash.h"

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

TEST(FileHashTest, FileLongerThanOneBufferMatchesTheInMemoryDigest) {
  testing::TempDir dir;
  std::string contents(kFileHashBufferSize * 2 + 3, '\0');
  for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>(i * 7 % 251);
  testing::write_file(dir / "big", contents);
  EXPECT_THAT(sha256_file_hex(dir / "big"), IsOkAndHolds(sha256_hex(contents)));
}

TEST(FileHashTest, HashingInPiecesEqualsHashingAtOnce) {
  Sha256 hasher;
  hasher.update("a");
  hasher.update("");
  hasher.update("bc");
  EXPECT_EQ(sha256_finish_hex(std::move(hasher)), kAbcDigest);
}

TEST(FileHashTest, ErrorsAreTheSystemTextWithoutPrefix) {
  testing::TempDir dir;
  EXPECT_THAT(sha256_file_hex(dir / "missing"),
              IsErrorWith("No such file or directory (os error 2)"));
  EXPECT_THAT(sha256_file_hex(dir.path()), IsErrorWith("Is a directory (os error 21)"));
}

}  // namespace
}  // namespace corvanta::native_receiver::state
