/*
 * Runs the atomic write, the write through a ".tmp" neighbour, the optional read and the metadata
 * restore on real files in a temporary folder. While a ScopedEnv is alive, file calls pass through
 * FaultEnv, which logs them, shortens writes and can fail a chosen one before it reaches the POSIX
 * environment. The tests then compare the returned error and the names and contents left in the
 * folder with what must hold at that point: before the rename the old target stays whole, after it
 * the new contents are complete.
 */
#include "native_receiver/state/crash_safe_write.h"

#include <map>
#include <optional>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/env.h"
#include "support/expected_matchers.h"
#include "support/temp_dir.h"

namespace corvanta::native_receiver::state {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Keys of the fault table. Opening, reading and removing are not among them, so tests provoke
// those errors with missing paths and with folders that stand where a file is expected.
enum class Call { Write, Sync, Rename, SyncDirectory };

// Records the file calls, lets each write accept at most 4 bytes (so a failed
// write leaves a partly written file), and fails the n-th call of one kind.
class FaultEnv : public platform::EnvWrapper {
 public:
  FaultEnv() : EnvWrapper(platform::posix_env()) {}

  // Counts nth from 1, starting at this call. With nth = 2 the first call of that kind goes
  // through and the second fails.
  void fail(Call call, int nth = 1) { fail_at_[call] = nth; }
  void set_now(std::chrono::system_clock::time_point now) { now_ = now; }

  std::vector<std::string> log;  // "write", "sync", "rename", "sync_directory"
  // Filled before the fault check, so it also holds the source of a rename that is made to fail.
  // It is how tests see temporary names that no longer exist on disk afterwards.
  std::vector<fs::path> rename_sources;

  std::chrono::system_clock::time_point system_now() override {
    return now_ ? *now_ : target().system_now();
  }
  std::expected<std::size_t, platform::IoError> write(int fd,
                                                      std::span<const std::byte> data) override {
    // The fault is decided before the real call, so a failing write adds no bytes to the file.
    if (auto e = should_fail(Call::Write, "write")) return std::unexpected(*e);
    // A short write is legal for POSIX, so the caller has to loop over the rest. The 35 bytes of
    // kNew take nine calls when each one is offered all that remains.
    return target().write(fd, data.first(std::min<std::size_t>(data.size(), 4)));
  }
  std::expected<void, platform::IoError> sync(int fd) override {
    if (auto e = should_fail(Call::Sync, "sync")) return std::unexpected(*e);
    return target().sync(fd);
  }
  std::expected<void, platform::IoError> rename(const fs::path& from, const fs::path& to) override {
    rename_sources.push_back(from);
    if (auto e = should_fail(Call::Rename, "rename")) return std::unexpected(*e);
    return target().rename(from, to);
  }
  std::expected<void, platform::IoError> sync_directory(const fs::path& dir) override {
    if (auto e = should_fail(Call::SyncDirectory, "sync_directory")) return std::unexpected(*e);
    return target().sync_directory(dir);
  }

 private:
  std::optional<platform::IoError> should_fail(Call call, const char* name) {
    // Logged before the fault is decided, so a failing call appears too. Merging applies to each
    // kind: two syncs in a row would also show as one entry.
    if (log.empty() || log.back() != name) log.push_back(name);  // one entry per run of writes
    auto it = fail_at_.find(call);
    // The decrement runs only for a kind that has an entry, and the count passes 0 once. After
    // that it is negative, so later calls of the kind succeed again.
    if (it == fail_at_.end() || --it->second != 0) return std::nullopt;
    // The two codes give the tests distinct texts to expect: "No space left on device (os error
    // 28)" for a write, "Input/output error (os error 5)" for the others.
    return platform::io_error_from_errno(call == Call::Write ? ENOSPC : EIO);
  }

  // Calls left until the fault, per kind. A kind without an entry does not fail here.
  std::map<Call, int> fail_at_;
  std::optional<std::chrono::system_clock::time_point> now_;
};

// Gives each test its own folder and its own FaultEnv. The latter has no effect until the test
// installs it with a ScopedEnv, so tests that need no faults simply leave it out.
class CrashSafeWriteTest : public ::testing::Test {
 protected:
  fs::path path(std::string_view name) const { return dir_ / name; }
  std::string contents(std::string_view name) const { return testing::read_file(path(name)); }
  void put(std::string_view name, std::string_view text) const {
    testing::write_file(path(name), text);
  }
  // Lists hidden files as well, so a leftover temporary file with a leading dot would make the
  // comparison fail.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      out.push_back(entry.path().filename().string());
    }
    // directory_iterator promises no order; ElementsAre needs one.
    std::sort(out.begin(), out.end());
    return out;
  }
  unsigned mode_of(std::string_view name) const {
    struct stat info {};
    EXPECT_EQ(::stat(path(name).c_str(), &info), 0);
    // Drops the file type bits and keeps the permissions with the setuid, setgid and sticky bits.
    return info.st_mode & 07777;
  }

  static constexpr std::string_view kOld = "old contents";
  // Must stay longer than 4 bytes, or a fault on the second write would not be reached.
  static constexpr std::string_view kNew = "new contents, longer than one write";

  testing::TempDir dir_;
  FaultEnv faults_;
};

TEST_F(CrashSafeWriteTest, AtomicWriteSyncsRenamesThenSyncsTheFolder) {
  put("settings.json", kOld);
  {
    platform::ScopedEnv scope(faults_);
    ASSERT_OK(write_file_atomically(path("settings.json"), kNew));
  }
  // The order is the guarantee. Syncing before the rename keeps a crash from leaving the name on a
  // file whose data never reached the disk, and syncing the folder afterwards makes the rename
  // itself last.
  EXPECT_THAT(faults_.log, ElementsAre("write", "sync", "rename", "sync_directory"));
  EXPECT_EQ(contents("settings.json"), kNew);
  EXPECT_THAT(names(), ElementsAre("settings.json"));
}

TEST_F(CrashSafeWriteTest, AtomicWriteFailureLeavesTheOldTargetAndNoTemporaryFile) {
  // Failing the second write leaves 4 bytes in the temporary file, so the cleanup has a partly
  // written file to remove. The folder sync is not in this list because by then the target has
  // already been replaced.
  for (auto [call, nth] :
       {std::pair{Call::Write, 2}, std::pair{Call::Sync, 1}, std::pair{Call::Rename, 1}}) {
    put("settings.json", kOld);
    // A fresh environment per round, so that no countdown carries over from the previous case.
    FaultEnv faults;
    faults.fail(call, nth);
    platform::ScopedEnv scope(faults);
    auto result = write_file_atomically(path("settings.json"), kNew);
    ASSERT_FALSE(result) << static_cast<int>(call);
    EXPECT_THAT(result.error().message, HasSubstr("(os error"));
    EXPECT_EQ(contents("settings.json"), kOld);
    EXPECT_THAT(names(), ElementsAre("settings.json"));
  }
}

TEST_F(CrashSafeWriteTest, AtomicWriteReportsAFailedFolderSyncAfterTheCompleteReplace) {
  put("settings.json", kOld);
  // This step comes after the rename, so there is no old file left to keep: the caller gets an
  // error although the new contents are already in place.
  faults_.fail(Call::SyncDirectory);
  platform::ScopedEnv scope(faults_);
  EXPECT_THAT(write_file_atomically(path("settings.json"), kNew),
              IsErrorWith("Input/output error (os error 5)"));
  EXPECT_EQ(contents("settings.json"), kNew);
  EXPECT_THAT(names(), ElementsAre("settings.json"));
}

TEST_F(CrashSafeWriteTest, AtomicWriteIntoAMissingFolderFailsAndLeavesNothing) {
  auto result = write_file_atomically(path("absent/settings.json"), kNew);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, platform::IoErrorKind::NotFound);
  // Also shows that the missing parent folder was not created, as it would be listed here.
  EXPECT_TRUE(names().empty());
}

TEST_F(CrashSafeWriteTest, AtomicTemporaryNamesAreDistinctSiblings) {
  platform::ScopedEnv scope(faults_);
  ASSERT_OK(write_file_atomically(path("settings.json"), "1"));
  ASSERT_OK(write_file_atomically(path("settings.json"), "2"));
  faults_.set_now(std::chrono::system_clock::time_point(std::chrono::seconds(-5)));
  ASSERT_OK(write_file_atomically(path("bad\xFFname"), "3"));
  ASSERT_EQ(faults_.rename_sources.size(), 3u);

  std::string pid = std::to_string(::getpid());
  // The temporary file has to share the target's folder, since a rename is atomic only within one
  // file system.
  EXPECT_EQ(faults_.rename_sources[0].parent_path(), dir_.path());
  EXPECT_THAT(faults_.rename_sources[0].filename().string(),
              MatchesRegex("\\.settings\\.json\\." + pid + "\\.[0-9]+\\.[0-9]+\\.tmp"));
  // Same target and same process, so the two numbers after the process id have to tell the names
  // apart.
  EXPECT_NE(faults_.rename_sources[0], faults_.rename_sources[1]);
  // A name that is not UTF-8 gets a fixed one; a clock before 1970 counts as 0.
  EXPECT_THAT(faults_.rename_sources[2].filename().string(),
              MatchesRegex("\\.corvanta-settings\\." + pid + "\\.0\\.[0-9]+\\.tmp"));
}

TEST_F(CrashSafeWriteTest, AtomicWriteCreatesTheFileWithTheGivenMode) {
  // umask can be read only by setting it, so a passing value is set and the real one put back at
  // once.
  mode_t umask_now = ::umask(022);
  ::umask(umask_now);
  ASSERT_OK(write_file_atomically(path("plain"), "x"));
  ASSERT_OK(write_file_atomically(path("secret.pem"), "key", 0600));
  // The replaced file starts out as 0644; the result must have the requested mode and not take
  // over the old one.
  put("was-public.pem", "old");
  ::chmod(path("was-public.pem").c_str(), 0644);
  ASSERT_OK(write_file_atomically(path("was-public.pem"), "key", 0600));
  // The default mode is 0644 less the umask: with a umask of 077 the file would be 0600.
  EXPECT_EQ(mode_of("plain"), 0644u & ~umask_now);
  EXPECT_EQ(mode_of("secret.pem"), 0600u);
  EXPECT_EQ(mode_of("was-public.pem"), 0600u);
}

TEST_F(CrashSafeWriteTest, ViaTmpReplacesTheTargetAndReusesAStaleTemporaryFile) {
  // The extension is replaced, not extended, so targets that differ only in their extension share
  // one temporary path.
  EXPECT_EQ(via_tmp_path(path("devices.json")), path("devices.tmp"));
  EXPECT_EQ(via_tmp_path(path("DeviceInfos.md")), path("DeviceInfos.tmp"));
  put("devices.json", kOld);
  // Longer than kNew, so a write that did not truncate the file first would leave a visible tail
  // of the old text.
  put("devices.tmp", "a stale temporary file that is longer than the new contents");
  ASSERT_OK(write_file_via_tmp(path("devices.json"), kNew));
  EXPECT_EQ(contents("devices.json"), kNew);
  EXPECT_THAT(names(), ElementsAre("devices.json"));
}

TEST_F(CrashSafeWriteTest, ViaTmpFailureNamesTheTargetAndLeavesItAsItWas) {
  struct Case {
    Call call;
    int nth;
    std::string message;
  };
  std::string target = path("devices.json").string();
  // The prefix tells the caller which stage failed: writing and syncing the data both report
  // "unable to sync", the rename reports "unable to store". The messages name the target, not the
  // temporary file.
  for (const Case& c : {
           Case{Call::Write, 2,
                "unable to sync " + target + ": No space left on device (os error 28)"},
           Case{Call::Sync, 1, "unable to sync " + target + ": Input/output error (os error 5)"},
           Case{Call::Rename, 1, "unable to store " + target + ": Input/output error (os error 5)"},
       }) {
    put("devices.json", kOld);
    FaultEnv faults;
    faults.fail(c.call, c.nth);
    platform::ScopedEnv scope(faults);
    EXPECT_THAT(write_file_via_tmp(path("devices.json"), kNew), IsErrorWith(c.message));
    EXPECT_EQ(contents("devices.json"), kOld);
  }
}

TEST_F(CrashSafeWriteTest, ViaTmpThatCannotCreateItsTemporaryFileIsAWriteError) {
  put("devices.json", kOld);
  // A folder under the temporary name makes opening it for writing fail, before a single byte is
  // written. This is the third prefix, "unable to write".
  fs::create_directory(path("devices.tmp"));
  EXPECT_THAT(write_file_via_tmp(path("devices.json"), kNew),
              IsErrorWith("unable to write " + path("devices.json").string() +
                          ": Is a directory (os error 21)"));
  EXPECT_EQ(contents("devices.json"), kOld);
}

TEST_F(CrashSafeWriteTest, ReadOptionalFile) {
  put("devices.json", kOld);
  EXPECT_THAT(read_optional_file(path("devices.json")),
              IsOkAndHolds(std::optional<std::string>(kOld)));
  // A missing file is a successful answer without a value; other failures, such as reading a
  // folder, stay errors.
  EXPECT_THAT(read_optional_file(path("missing")), IsOkAndHolds(std::nullopt));
  // The byte 0xFF cannot occur in UTF-8, so the message has to show U+FFFD in its place to remain
  // valid text.
  fs::create_directory(path("folder\xFF"));
  EXPECT_THAT(read_optional_file(path("folder\xFF")),
              IsErrorWith("unable to read " + dir_.path().string() +
                          "/folder\uFFFD: Is a directory (os error 21)"));
}

TEST_F(CrashSafeWriteTest, RestoreWithSavedBytesRecreatesTheFolderAndFile) {
  // Neither "meta" nor ".corvanta" exists yet, so two levels of folders have to be made.
  fs::path target = path("meta/.corvanta/devices.json");
  ASSERT_OK(restore_metadata_file(dir_.path(), target, std::string(kOld)));
  EXPECT_EQ(testing::read_file(target), kOld);
  EXPECT_FALSE(fs::exists(via_tmp_path(target)));

  // A plain file where a parent folder is needed makes creating the folder fail.
  put("file", "");
  EXPECT_THAT(restore_metadata_file(dir_.path(), path("file/devices.json"), std::string(kOld)),
              IsErrorWith("unable to recreate " + path("file").string() +
                          ": Not a directory (os error 20)"));
}

TEST_F(CrashSafeWriteTest, RestoreWithoutSavedBytesRemovesTheFileAndItsStaleTemporary) {
  put("devices.json", kNew);
  put("devices.tmp", kNew);
  ASSERT_OK(restore_metadata_file(dir_.path(), path("devices.json"), std::nullopt));
  EXPECT_TRUE(names().empty());
  // Both files are gone by now. Removing what is absent counts as success, so a restore can be
  // repeated.
  EXPECT_OK(restore_metadata_file(dir_.path(), path("devices.json"), std::nullopt));

  fs::create_directory(path("folder.json"));
  EXPECT_THAT(restore_metadata_file(dir_.path(), path("folder.json"), std::nullopt),
              IsErrorWith("unable to remove " + path("folder.json").string() +
                          ": Is a directory (os error 21)"));
  // devices.json is absent, which is no error, so this message can come only from the temporary
  // path.
  fs::create_directory(path("devices.tmp"));
  EXPECT_THAT(restore_metadata_file(dir_.path(), path("devices.json"), std::nullopt),
              IsErrorWith("unable to remove stale " + path("devices.tmp").string() +
                          ": Is a directory (os error 21)"));
}

}  // namespace
}  // namespace corvanta::native_receiver::state
