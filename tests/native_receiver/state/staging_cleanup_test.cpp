/*
 * Checks which staging files the cleanup deletes, judged by their age against a fake clock and by
 * a set of paths still in use. Real files are created in a temporary folder and given chosen
 * modification times, then the cleanup runs and the test looks at what is left. A separate test
 * covers picking the temp paths of resources that are not verified.
 */
#include "native_receiver/state/staging_cleanup.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/env.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace corvanta::native_receiver::state {
namespace {

using corvanta::testing::write_file;

// The fake current time, 2024-06-01T12:00:00Z, from which file ages are counted back.
constexpr std::int64_t kNow = 1'717'243'200;

class StagingCleanupTest : public ::testing::Test {
 protected:
  std::filesystem::path staging() const { return dir_.path() / "tmp"; }

  // A file last modified `age_seconds` before the fake now (negative: in the future).
  std::filesystem::path file(const std::string& name, std::int64_t age_seconds) {
    std::filesystem::path path = staging() / name;
    std::filesystem::create_directories(path.parent_path());
    write_file(path, "x");
    // Set after the write, which would otherwise leave the real time on the file. The call takes
    // access and modification time together.
    struct timespec times[2] = {{kNow - age_seconds, 0}, {kNow - age_seconds, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    return path;
  }

  corvanta::testing::FakeClockEnv clock_{corvanta::testing::unix_time(kNow)};
  platform::ScopedEnv scoped_{clock_};
  corvanta::testing::TempDir dir_;
};

TEST_F(StagingCleanupTest, DeletesOnlyUnreferencedFilesOlderThanADay) {
  std::filesystem::path referenced = file("a/ref.part", 30 * 86'400);
  std::filesystem::path old = file("a/b/old.part", 86'401);
  // Exactly one day old is still kept; 86'401 seconds, as for old.part, is the first age that
  // goes.
  std::filesystem::path day = file("day.part", 86'400);
  // Its age is negative and must not be taken for a very large one.
  std::filesystem::path future = file("future.part", -3600);
  std::filesystem::path outside = dir_.path() / "outside.jpg";
  write_file(outside, "keep");
  // Dates the target back to 1970, so a cleanup that followed the link would find a file old
  // enough to delete.
  struct timespec times[2] = {{0, 0}, {0, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, outside.c_str(), times, 0), 0);
  std::filesystem::create_symlink(outside, staging() / "link.part");

  // The referenced path is given in another spelling of the same components.
  remove_unreferenced_staging_files(staging(), {std::filesystem::path(staging().string() + "//a//ref.part")}, false);
  EXPECT_TRUE(std::filesystem::exists(referenced));
  EXPECT_FALSE(std::filesystem::exists(old));
  EXPECT_FALSE(std::filesystem::exists(staging() / "a" / "b"));  // emptied, so removed
  EXPECT_TRUE(std::filesystem::exists(day));
  EXPECT_TRUE(std::filesystem::exists(future));
  EXPECT_TRUE(std::filesystem::is_symlink(staging() / "link.part"));
  EXPECT_TRUE(std::filesystem::exists(outside));

  remove_unreferenced_staging_files(dir_.path() / "missing", {}, true);  // no folder: nothing
  std::filesystem::remove_all(staging());
  // Emptied subfolders are removed, but the staging folder itself must stay even when it is empty.
  std::filesystem::create_directories(staging());
  remove_unreferenced_staging_files(staging(), {}, false);
  EXPECT_TRUE(std::filesystem::is_directory(staging()));
}

TEST(CollectUnverifiedTempPathsTest, TakesTempPathsOfUnfinishedResources) {
  std::map<std::string, NativeResource> resources;
  auto add = [&](std::string id, std::string status, std::string temp_path) {
    resources[id].status = std::move(status);
    resources[id].temp_path = std::move(temp_path);
  };
  add("a", "pending", "/s/a.part");
  add("b", "verified", "/s/b.part");
  add("c", "failed", " /s/c.part");
  add("d", "uploading", " \t");
  add("e", "Verified", "/s/e.part");
  // Only the exact status "verified" is left out, so "Verified" still counts as unfinished. The
  // blank path of "d" is dropped, while the leading space of "c" is kept as part of its path.
  EXPECT_EQ(collect_unverified_temp_paths(resources),
            (std::set<std::filesystem::path>{"/s/a.part", " /s/c.part", "/s/e.part"}));
}

}  // namespace
}  // namespace corvanta::native_receiver::state
