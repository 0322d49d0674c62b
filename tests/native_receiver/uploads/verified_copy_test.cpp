/*
 * Checks when a stored resource record and the file it names together count as a verified copy.
 * The fixture files one ten-byte resource as verified; the later tests spoil the record, the file
 * or its location and expect the same check to turn false.
 */
#include "native_receiver/state/verified_copy.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "receiver_fixture.h"

namespace corvanta::native_receiver::uploads {
namespace {

namespace fs = std::filesystem;

class VerifiedCopyTest : public ReceiverFixture {
 protected:
  VerifiedCopyTest() {
    add_upload("upload-1");
    file_as_verified(add_resource("r1", "upload-1"), "0123456789");
  }
  state::NativeResource& stored() { return state_.resources.at("r1"); }
  bool present() { return state::is_verified_copy_present(stored(), state_.backup_root); }
};

TEST_F(VerifiedCopyTest, AFiledCopyOfTheRightLengthIsPresent) { EXPECT_TRUE(present()); }

TEST_F(VerifiedCopyTest, TheRecordMustBeVerifiedAndComplete) {
  stored().status = "committing";
  EXPECT_FALSE(present());
  stored().status = "verified";
  // Nine of the ten bytes filed: the record alone decides here, as the file on disk is still
  // whole.
  stored().received_bytes = 9;
  EXPECT_FALSE(present());
  // Back to ten, so that the missing path is the one reason left for the next refusal.
  stored().received_bytes = 10;
  stored().final_path.reset();
  EXPECT_FALSE(present());
}

TEST_F(VerifiedCopyTest, ADeletedShortenedOrReplacedFileIsNotPresent) {
  fs::path file = *stored().final_path;
  testing::write_file(file, "012345678");
  EXPECT_FALSE(present());

  fs::remove(file);
  EXPECT_FALSE(present());

  // A directory exists under the right name, so a bare existence test would accept it.
  fs::create_directory(file);
  EXPECT_FALSE(present());
  fs::remove(file);

  // A link is never followed, even to a file of the right length inside the root.
  testing::write_file(dir_ / "target.jpg", "0123456789");
  fs::create_symlink(dir_ / "target.jpg", file);
  EXPECT_FALSE(present());
}

TEST_F(VerifiedCopyTest, AFileOutsideTheBackupRootIsNotPresent) {
  testing::TempDir elsewhere;
  // Same bytes and length as the filed copy, which leaves the location as the only difference.
  testing::write_file(elsewhere / "r1.jpg", "0123456789");
  stored().final_path = (elsewhere / "r1.jpg").string();
  EXPECT_FALSE(present());

  // Climbing out with ".." from inside the root is outside too.
  stored().final_path = (dir_ / ".." / elsewhere.path().filename() / "r1.jpg").string();
  EXPECT_FALSE(present());
}

}  // namespace
}  // namespace corvanta::native_receiver::uploads
