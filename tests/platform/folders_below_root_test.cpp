/*
 * Checks the creation of folders below a root that must already exist. The tests cover plain use,
 * refusals, a root that is moved during the work, and the order of creation and sync steps. The
 * last two wrap the current environment, so they can act or take notes at the moment a folder is
 * made or synced.
 */
#include "platform/folders_below_root.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/env.h"
#include "support/expected_matchers.h"
#include "support/temp_dir.h"

namespace corvanta::platform {
namespace {

namespace fs = std::filesystem;

class FoldersBelowRootTest : public ::testing::Test {
 protected:
  // Only a path: the fixture does not create it, so each test decides whether the root exists.
  fs::path root() const { return dir_ / "space"; }
  testing::TempDir dir_;
};

TEST_F(FoldersBelowRootTest, MakesTheMissingFoldersAndKeepsThoseThatExist) {
  fs::create_directories(root() / ".corvanta");
  ASSERT_OK(create_folders_below_root(root(), root() / ".corvanta" / "logs"));
  ASSERT_OK(create_folders_below_root(root(), root() / "2024" / "05"));
  // Trailing slashes and "." parts must not count as folders of their own, and these folders exist
  // already, so the call only has to succeed.
  ASSERT_OK(create_folders_below_root(root() / "", root() / "2024" / "." / "05" / ""));
  // The root itself as the target leaves nothing to make and is no error.
  ASSERT_OK(create_folders_below_root(root(), root()));
  EXPECT_TRUE(fs::is_directory(root() / ".corvanta" / "logs"));
  EXPECT_TRUE(fs::is_directory(root() / "2024" / "05"));
}

TEST_F(FoldersBelowRootTest, RefusesWhatWouldLeaveOrRecreateTheRoot) {
  const struct {
    std::string name;
    // Sets up the state of the disk for one case; "missing root" leaves it empty on purpose.
    std::function<void(const fs::path& dir, const fs::path& root)> arrange;
    fs::path folder;  // below root()
    std::optional<IoErrorKind> kind;  // a link may be refused as a loop or as a non-folder
  } cases[] = {
      {"missing root", [](auto&, auto&) {}, ".corvanta/logs", IoErrorKind::NotFound},
      {"root is a link", [](auto& dir, auto& root) {
         fs::create_directory(dir / "elsewhere");
         fs::create_directory_symlink(dir / "elsewhere", root);
       }, ".corvanta", std::nullopt},
      {"link inside the root", [](auto& dir, auto& root) {
         fs::create_directories(root);
         fs::create_directory(dir / "elsewhere");
         fs::create_directory_symlink(dir / "elsewhere", root / ".corvanta");
       }, ".corvanta/logs", std::nullopt},
      {"file in the way", [](auto&, auto& root) {
         fs::create_directories(root);
         testing::write_file(root / ".corvanta", "");
       }, ".corvanta/logs", IoErrorKind::NotADirectory},
      {"outside the root", [](auto&, auto& root) { fs::create_directories(root); }, "../beside",
       IoErrorKind::InvalidInput},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case, so that links and files from one arrangement cannot affect
    // the next.
    testing::TempDir dir;
    const fs::path space = dir / "space";
    c.arrange(dir.path(), space);
    // For "../beside" this joins to a path that climbs out of the root, which is refused as
    // invalid input.
    auto made = create_folders_below_root(space, space / c.folder);
    ASSERT_FALSE(made);
    if (c.kind) {
      EXPECT_EQ(made.error().kind, *c.kind) << made.error().message;
    }
    // Checked for each case whatever its arrangement: nothing may appear beside the root or behind
    // a link.
    EXPECT_FALSE(fs::exists(dir / "beside"));
    EXPECT_FALSE(fs::exists(dir / "elsewhere" / "logs"));
    EXPECT_FALSE(fs::exists(dir / "elsewhere" / ".corvanta"));
    if (c.name.starts_with("missing")) {
      EXPECT_FALSE(fs::exists(space));
    }
  }
}

TEST_F(FoldersBelowRootTest, NeverMakesAFolderAboveTheRoot) {
  // Both "drive" and "space" are missing. Creating all parents would bring up a false root, for
  // instance under the mount point of an absent drive.
  const fs::path space = dir_ / "drive" / "space";
  auto made = create_folders_below_root(space, space / ".corvanta");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().kind, IoErrorKind::NotFound);
  EXPECT_FALSE(fs::exists(dir_ / "drive"));
}

// The root moves away after it was opened: the folder lands in the moved root, and
// nothing appears at the old path.
class MoveRootOnMkdirEnv : public EnvWrapper {
 public:
  MoveRootOnMkdirEnv(fs::path root, fs::path moved)
      : EnvWrapper(env()), root_(std::move(root)), moved_(std::move(moved)) {}
  std::expected<void, IoError> make_directory(int dir_fd, const fs::path& name, mode_t mode) override {
    // The move happens just before the first folder is made, when the root is already open. Later
    // calls skip it, because the old path is gone by then.
    if (!moved_once_) {
      moved_once_ = true;
      fs::rename(root_, moved_);
    }
    return EnvWrapper::make_directory(dir_fd, name, mode);
  }

 private:
  fs::path root_, moved_;
  bool moved_once_ = false;
};

TEST_F(FoldersBelowRootTest, ARootMovedAwayMidwayIsNeverBroughtBack) {
  fs::create_directories(root());
  MoveRootOnMkdirEnv moving(root(), dir_ / "moved");
  ScopedEnv scope(moving);
  ASSERT_OK(create_folders_below_root(root(), root() / ".corvanta" / "logs"));
  // Folders are made relative to an open descriptor, which follows the directory when it is
  // renamed; going by the full path again would fail or rebuild the old root.
  EXPECT_FALSE(fs::exists(root()));
  EXPECT_TRUE(fs::is_directory(dir_ / "moved" / ".corvanta" / "logs"));
}

// A power cut must not lose a new folder: each one is synced into its parent
// before the next step, once, and a folder that exists costs no sync. A failed
// sync fails the creation.
class FolderStepsEnv : public EnvWrapper {
 public:
  explicit FolderStepsEnv(fs::path root) : EnvWrapper(env()), root_(std::move(root)) {}
  std::expected<void, IoError> make_directory(int dir_fd, const fs::path& name, mode_t mode) override {
    // Noted before the call is passed on, so the list keeps the order of attempts. Paths are
    // written relative to the root, which makes them the same on every run.
    steps.push_back("make " + relative(path_of(dir_fd) / name));
    return EnvWrapper::make_directory(dir_fd, name, mode);
  }
  std::expected<void, IoError> sync(int fd) override {
    steps.push_back("sync " + relative(path_of(fd)));
    if (fail_syncs) return std::unexpected(io_error_custom(IoErrorKind::Other, "sync failed"));
    return EnvWrapper::sync(fd);
  }

  std::vector<std::string> steps;
  bool fail_syncs = false;

 private:
  // Linux shows each open descriptor as a link to its path, which turns the bare number into a
  // folder name.
  static fs::path path_of(int fd) { return fs::read_symlink("/proc/self/fd/" + std::to_string(fd)); }
  std::string relative(const fs::path& path) const { return path.lexically_relative(root_).generic_string(); }
  fs::path root_;
};

TEST_F(FoldersBelowRootTest, EachNewFolderIsSyncedIntoItsParentOnce) {
  // "2024" exists beforehand, so it must show up in the steps only as the parent that is synced,
  // never as a folder that is made.
  fs::create_directories(root() / "2024");
  FolderStepsEnv recorder(root());
  {
    ScopedEnv scope(recorder);
    ASSERT_OK(create_folders_below_root(root(), root() / "2024" / "05" / "raw"));
    // Everything on this path exists by now, so this call must add no step to the list.
    ASSERT_OK(create_folders_below_root(root(), root() / "2024" / "05"));
  }
  EXPECT_EQ(recorder.steps,
            (std::vector<std::string>{"make 2024/05", "sync 2024", "make 2024/05/raw", "sync 2024/05"}));

  // Built after the recorder's scope has ended, so it wraps the restored environment and not the
  // recorder.
  FolderStepsEnv failing(root());
  failing.fail_syncs = true;
  ScopedEnv scope(failing);
  EXPECT_FALSE(create_folders_below_root(root(), root() / "2025"));
}

}  // namespace
}  // namespace corvanta::platform
