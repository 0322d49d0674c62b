/*
 * Checks the clean-up of staged upload files against real folders: which files and folders
 * disappear, which must stay, and what is written to the receiver log. Each test makes resource
 * records, with or without a file behind them, passes them to the clean-up and then looks at the
 * disk and the log. The clean-up reports trouble through warning lines in the log, so an empty log
 * stands for a run without any.
 */
#include "native_receiver/uploads/staged_files.h"

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "receiver_fixture.h"

namespace corvanta::native_receiver::uploads {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

class StagedFilesTest : public ReceiverFixture {
 protected:
  StagedFilesTest() { add_upload("upload-1"); }

  // Returns a copy, so a test can point temp_path elsewhere without changing the state. With write
  // set to false the record exists but neither its file nor the upload folder is made.
  state::NativeResource staged(const std::string& resource_id, bool write = true) {
    state::NativeResource& resource = add_resource(resource_id, "upload-1");
    if (write) {
      fs::create_directories(fs::path(resource.temp_path).parent_path());
      testing::write_file(resource.temp_path, "partial");
    }
    return resource;
  }

  // The log file may not exist when nothing was logged, so a missing file counts as an empty log.
  std::string log_or_empty() {
    return fs::exists(state::receiver_log_path(dir_.path())) ? receiver_log() : "";
  }
};

TEST_F(StagedFilesTest, RemovesTheFilesAndThenTheirEmptyUploadFolder) {
  std::vector<state::NativeResource> records{staged("r1"), staged("r2")};
  remove_staged_upload_files(state_, records);
  EXPECT_FALSE(fs::exists(state_.staging_root / "upload-1"));
  // Clean-up stops at the upload folder; the staging root stays even when nothing is left in it.
  EXPECT_TRUE(fs::is_directory(state_.staging_root));
  EXPECT_EQ(log_or_empty(), "");
}

TEST_F(StagedFilesTest, UnwrittenFilesAreFineButAFolderThatStillHoldsFilesIsWarnedAbout) {
  // This file is on disk but not in the list passed below, so it must survive, and it keeps the
  // upload folder from being removed.
  staged("r-kept");
  std::vector<state::NativeResource> records{staged("r-never-written", false)};
  remove_staged_upload_files(state_, records);
  EXPECT_TRUE(fs::exists(state_.staging_root / "upload-1" / "r-kept"));
  std::string log = log_or_empty();
  // A file that was never written is already in the wanted state, so its absence earns no warning.
  EXPECT_THAT(log, Not(HasSubstr("operation=remove_file")));
  EXPECT_THAT(log, HasSubstr("staging_cleanup_warning operation=remove_upload_directory "
                             "error_kind=DirectoryNotEmpty\n"));
}

TEST_F(StagedFilesTest, PathsOutsideTheStagingFolderAreLeftAlone) {
  state::NativeResource outside = staged("r-outside", false);
  outside.temp_path = (dir_ / "photo.jpg").string();
  testing::write_file(outside.temp_path, "keep");
  state::NativeResource climbing = staged("r-climbing", false);
  // As text this path begins with the staging root, but its ".." parts lead back out. A prefix
  // comparison that did not resolve them would take it for a staged file.
  climbing.temp_path = (state_.staging_root / ".." / ".." / "photo2.jpg").string();
  testing::write_file(dir_ / "photo2.jpg", "keep");
  // A record that names the staging folder's own file never takes the folder with it.
  state::NativeResource loose = staged("r-loose", false);
  // The parent here is the staging root itself, and it is empty. Treating every parent as an
  // upload folder would therefore succeed in removing the root.
  loose.temp_path = (state_.staging_root / "loose").string();

  remove_staged_upload_files(state_, {outside, climbing, loose});
  EXPECT_TRUE(fs::exists(dir_ / "photo.jpg"));
  EXPECT_TRUE(fs::exists(dir_ / "photo2.jpg"));
  EXPECT_TRUE(fs::is_directory(state_.staging_root));
  EXPECT_EQ(log_or_empty(), "");
}

TEST_F(StagedFilesTest, AFileThatCannotBeRemovedIsWarnedAboutByResource) {
  state::NativeResource record = staged("r-folder", false);
  fs::create_directories(fs::path(record.temp_path) / "inner");  // unlink refuses a folder
  remove_staged_upload_files(state_, {record});
  // The warning names the resource, unlike the folder warning, which has no single resource to
  // blame.
  EXPECT_THAT(log_or_empty(),
              HasSubstr("staging_cleanup_warning operation=remove_file resource_id=r-folder "
                        "error_kind=IsADirectory\n"));
}

}  // namespace
}  // namespace corvanta::native_receiver::uploads
