// Saving the settings from the window over real folders in a temporary HOME: the
// merge with the stored list, the folder checks of changed spaces (one folder is
// one device and inode), volume_uuid, and launch at login through a fake.
#include "desktop/settings_save.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/backup_folder_checks.h"
#include "desktop/settings_file.h"
#include "desktop/settings_normalization.h"
#include "desktop_fixture.h"
#include "platform/env.h"
#include "support/expected_matchers.h"
#include "support/fake_volume_env.h"
#include "support/mount_namespace.h"
#include "support/run_command.h"

namespace corvanta::desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Stands in for the system's login setting, with three outcomes: an error, success without effect
// (an empty optional), or success with the previous value. That previous value is what a caller
// hands to rollback if a later step fails. The recorded calls let tests check the order as well as
// the result.
class FakeLaunchAtLogin : public LaunchAtLoginControl {
 public:
  std::expected<std::optional<bool>, std::string> set(bool enabled) override {
    // Recorded before the outcome is chosen, so failed calls and calls without effect show up too.
    calls.push_back(fmt::format("set {}", enabled));
    if (failure) return std::unexpected(*failure);
    if (!applies) return std::optional<bool>();
    // The old value has to be read before it is overwritten, since rollback depends on it.
    const bool previous = system;
    system = enabled;
    return std::optional<bool>(previous);
  }
  void rollback(bool previous) override {
    calls.push_back(fmt::format("rollback {}", previous));
    system = previous;
  }

  // Starts switched on, so "set false" reports true as the previous value and a rollback shows up
  // as "rollback true".
  bool system = true;
  bool applies = true;
  std::optional<std::string> failure;
  std::vector<std::string> calls;
};

// Fails only the rename and passes everything else to the real system. A save thus gets as far as
// moving its new file into place, and the old settings file must survive.
class FailingRenameEnv : public platform::EnvWrapper {
 public:
  FailingRenameEnv() : EnvWrapper(platform::posix_env()) {}
  std::expected<void, platform::IoError> rename(const fs::path&, const fs::path&) override {
    return std::unexpected(platform::io_error_from_errno(EIO));
  }
};

// The name repeats the id and the times are fixed and not blank, so normalization has nothing to
// fill in.
json space(const std::string& id, const fs::path& path) {
  return {{"id", id}, {"name", id}, {"path", path.string()}, {"created_at", "1"}, {"updated_at", "1"}};
}

// Tests put the stored list in place with store(), send the window's version through save(), and
// read the file back with stored(). The launch fake, the single-folder receiver and the sessions
// are new for each test, and no test here starts a receiver.
class SettingsSaveTest : public DesktopFixture {
 protected:
  // Creates the folder as well as naming it. Tests that need a missing folder build the path from
  // dir_ directly.
  fs::path folder(std::string_view name) {
    fs::create_directories(dir_ / name);
    return dir_ / name;
  }

  // Writes the text straight to the file without any folder checks, so it can set up lists that a
  // save would refuse, such as two spaces on one folder.
  void store(const json& spaces, json extra = json::object()) {
    extra["backup_spaces"] = spaces;
    write_settings_text(extra.dump(2));
  }

  std::expected<DesktopSettings, std::string> save(json incoming,
                                                   const std::optional<std::vector<std::string>>& known = {}) {
    // The input goes through the real parser, as JSON from the window would. The prefix on a parse
    // error keeps a mistake in the test from passing for a refusal by the save.
    auto settings = parse_desktop_settings(incoming.dump());
    if (!settings) return std::unexpected("the test's settings do not parse: " + settings.error());
    return save_desktop_settings(*settings, known, launch_, single_folder_, sessions_);
  }
  std::expected<DesktopSettings, std::string> save_spaces(const json& spaces,
                                                          const std::optional<std::vector<std::string>>& known = {}) {
    return save(json{{"backup_spaces", spaces}}, known);
  }

  // On a read error the failure is recorded and default settings are returned, so the caller can
  // go on without dereferencing an error.
  DesktopSettings stored() {
    auto settings = read_desktop_settings(settings_file());
    EXPECT_OK(settings);
    return settings.value_or(DesktopSettings{});
  }
  std::vector<std::string> stored_ids() {
    std::vector<std::string> ids;
    for (const BackupSpace& s : stored().backup_spaces) ids.push_back(s.id);
    return ids;
  }

  FakeLaunchAtLogin launch_;
  SingleFolderReceiver single_folder_;
  BackupSpaceReceiverSessions sessions_;
};

// One table: what the stored list holds, what the window sends, and the ids in the
// file afterwards or the refusal. A refusal leaves the file byte for byte; a save
// replies exactly the file's content in compact form.
TEST_F(SettingsSaveTest, SavingTable) {
  const fs::path a = folder("a");
  const fs::path phone = folder("phone-space");
  const fs::path lower = folder("photos");
  const fs::path upper = folder("Photos");
  const fs::path shared = folder("shared");
  // The link gives folder "a" a second path, which only resolving it or comparing device and inode
  // can reveal.
  fs::create_directory_symlink(a, dir_ / "link-to-a");
  const json a_and_phone = json::array({space("a", a), space("phone", phone)});
  const std::string different = std::string(kBackupSpacesMustUseDifferentFolders);
  struct Row {
    std::string name;
    json stored;  // the spaces, or a text for a broken file
    json incoming;
    std::optional<std::vector<std::string>> known;
    std::vector<std::string> ids;  // after a save
    std::string error;             // a refusal's start
  };
  // The known ids are the spaces the window had seen. In the first row it knew only "a", so the
  // stored "phone" is kept and appended after "b" and "a". In the third row it knew "phone" too,
  // so leaving it out deletes it. Without known ids the incoming list is complete. Folder checks
  // apply to new or changed spaces, which is why two unchanged spaces may go on sharing a folder
  // and a stored folder may be missing.
  const std::vector<Row> rows = {
      {"a space the phone created stays, at the end", a_and_phone, json::array({space("b", folder("b")), space("a", a)}),
       std::vector<std::string>{"a"}, {"b", "a", "phone"}, ""},
      {"without known ids it goes", a_and_phone, json::array({space("a", a)}), std::nullopt, {"a"}, ""},
      {"a known space left out goes", a_and_phone, json::array({space("a", a)}),
       std::vector<std::string>{"a", "phone"}, {"a"}, ""},
      {"a link to another space's folder", a_and_phone,
       json::array({space("a", a), space("n", dir_ / "link-to-a")}), std::nullopt, {}, different},
      {"a trailing slash", a_and_phone, json::array({space("a", a), space("n", a.string() + "/")}), std::nullopt, {},
       different},
      {"a /./ inside", a_and_phone, json::array({space("a", a), space("n", dir_ / "." / "a")}), std::nullopt, {},
       different},
      {"a route through ..", a_and_phone, json::array({space("a", a), space("n", phone / ".." / "a")}),
       std::nullopt, {}, different},
      {"a kept phone space's folder", a_and_phone, json::array({space("n", phone)}), std::vector<std::string>{"a"},
       {}, different},
      {"two new spaces on one folder", json::array(), json::array({space("x", a), space("y", a.string() + "/")}),
       std::nullopt, {}, different},
      {"names that differ in letter case are two folders", json::array({space("lower", lower)}),
       json::array({space("lower", lower), space("upper", upper)}), std::nullopt, {"lower", "upper"}, ""},
      {"two unchanged spaces already sharing a folder", json::array({space("s1", shared), space("s2", shared)}),
       json::array({space("s1", shared), space("s2", shared)}), std::nullopt, {"s1", "s2"}, ""},
      {"a preference-only save with a stored folder missing", json::array({space("gone", dir_ / "missing")}),
       json::array({space("gone", dir_ / "missing")}), std::nullopt, {"gone"}, ""},
      {"a new space on a missing folder", a_and_phone,
       json::array({space("a", a), space("phone", phone), space("n", dir_ / "missing")}), std::nullopt, {},
       std::string(kBackupDirectoryMissing)},
      {"a broken stored file", "{\"backup_spaces\": [", json::array({space("a", a)}), std::nullopt, {},
       "unable to parse desktop settings: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A row with plain text stands for a file that is not valid JSON, so it is written as it is
    // and not wrapped by store().
    if (row.stored.is_string()) {
      write_settings_text(row.stored.get<std::string>());
    } else {
      store(row.stored);
    }
    // Read after the row's setup, because every row overwrites the same settings file.
    const std::string before = testing::read_file(settings_file());
    auto saved = save_spaces(row.incoming, row.known);
    if (!row.error.empty()) {
      // Only the start is compared, since the parse error goes on with details from the parser.
      EXPECT_THAT(saved, IsErrorWith(StartsWith(row.error)));
      EXPECT_EQ(testing::read_file(settings_file()), before);
      continue;
    }
    ASSERT_OK(saved);
    // The order is compared too: the window's order first, then the kept spaces.
    EXPECT_EQ(stored_ids(), row.ids);
    auto from_file = parse_desktop_settings(testing::read_file(settings_file()));
    ASSERT_OK(from_file);
    // Compares the JSON forms, so a field that differs between the reply and the file fails the
    // row even when the ids agree.
    EXPECT_EQ(desktop_settings_to_json(*saved), desktop_settings_to_json(*from_file));
  }
}

// A bind mount is neither a link nor an odd spelling of the path, so resolving the path cannot
// expose it. Only the device and inode show that both names lead to one folder.
TEST_F(SettingsSaveTest, ABindMountOfAnotherSpacesFolderIsThatFolder) {
  const fs::path a = folder("a");
  const fs::path bound = folder("bound");
  store(json::array({space("a", a)}));
  const std::string before = testing::read_file(settings_file());
  // The mount exists only inside the private namespace, so nothing has to be undone outside. The
  // outcome comes back as text and is judged afterwards, where a "skip:" prefix turns into a
  // skipped test.
  auto report = testing::run_in_private_mount_namespace([&]() -> std::string {
    if (!testing::run_ok(fmt::format("mount --bind '{}' '{}' 2>/dev/null", a.native(), bound.native()))) {
      return "skip: no bind mounts";
    }
    auto saved = save_spaces(json::array({space("a", a), space("n", bound)}));
    return saved ? "saved" : saved.error();
  });
  if (!report) GTEST_SKIP() << "no private mount namespace here";
  if (report->starts_with("skip:")) GTEST_SKIP() << *report;
  EXPECT_EQ(*report, kBackupSpacesMustUseDifferentFolders);
  EXPECT_EQ(testing::read_file(settings_file()), before);
}

// The window may send untidy or outdated values. The reply has to be what was stored, so that the
// window can go on with it as it is.
TEST_F(SettingsSaveTest, TheReplyIsTheNormalisedRecordWithItsFixedValues) {
  const fs::path a = folder("a");
  auto saved = save(json{{"backup_root", "/elsewhere"},
                         {"archive_rule", " YYYY "},
                         {"transfer_parallelism", 2},
                         {"retry_policy", "eager"},
                         {"backup_spaces", json::array({json{{"path", "  " + a.string() + "  "}}})}});
  ASSERT_OK(saved);
  const BackupSpace& s = saved->backup_spaces.at(0);
  // The path is trimmed before hashing, and "-1" is the position of the only space. With no name
  // sent, the folder's name "a" is used.
  EXPECT_EQ(s.id, "space-" + short_sha256_hex(a.string()) + "-1");
  EXPECT_EQ(s.name, "a");
  // The root sent as "/elsewhere" is replaced by the first space's path, and that also confirms
  // it.
  EXPECT_EQ(saved->backup_root, a.string());
  EXPECT_TRUE(saved->backup_root_confirmed);
  EXPECT_EQ(saved->archive_rule, "yyyy");
  // The 2 that was sent is ignored: this value is fixed, as is the retry policy below.
  EXPECT_EQ(saved->transfer_parallelism, 6);
  EXPECT_EQ(saved->retry_policy, "balanced");
  EXPECT_EQ(stored(), *saved);
}

// A space with the same id and the same folder keeps its stored identity. A new space, or one
// moved to another folder, gets the identity of the volume its folder is on. Whatever the window
// sends in this field is ignored.
TEST_F(SettingsSaveTest, VolumeUuidComesFromTheStoredTwinOrTheFolderNeverFromTheWindow) {
  // Three different values, so each result shows which source it came from. Elements not listed
  // are zero.
  const platform::VolumeIdentity stored_value{1, 2, 3};
  const platform::VolumeIdentity window_value{9, 9, 9};
  const platform::VolumeIdentity drive{7, 7, 7, 7};
  const fs::path a = folder("a");
  const fs::path b = folder("b");
  const fs::path c = folder("c");
  json kept = space("kept", a);
  kept["volume_uuid"] = stored_value;
  json moved = space("moved", b);
  moved["volume_uuid"] = stored_value;
  // Both stored spaces carry the same identity. Only "moved" changes its folder below, so only
  // that one may lose it.
  store(json::array({kept, moved}));

  testing::FakeVolumeEnv volumes;
  // Everything under the temporary directory now counts as being on this volume, including the
  // folder of the space called "kept".
  volumes.place(dir_.path(), drive);
  platform::ScopedEnv scoped(volumes);
  json sent_kept = space("kept", a);
  sent_kept["volume_uuid"] = window_value;
  json sent_moved = space("moved", c);  // same id, another folder
  sent_moved["volume_uuid"] = window_value;
  json sent_new = space("new", folder("d"));
  sent_new["volume_uuid"] = window_value;
  ASSERT_OK(save_spaces(json::array({sent_kept, sent_moved, sent_new})));

  const DesktopSettings after = stored();
  ASSERT_EQ(after.backup_spaces.size(), 3U);
  // The volume would report "drive" for this folder, so seeing the stored value proves that it was
  // kept and not read again.
  EXPECT_EQ(after.backup_spaces[0].volume_uuid, stored_value);
  EXPECT_EQ(after.backup_spaces[1].volume_uuid, drive);
  EXPECT_EQ(after.backup_spaces[2].volume_uuid, drive);

  // A folder whose volume cannot be told records none.
  testing::TempDir other;
  // This second temporary directory was not placed on the fake volume, so asking for its identity
  // gives nothing. The save still succeeds and stores no identity, not even the one sent by the
  // window.
  fs::create_directories(other / "e");
  json elsewhere = space("elsewhere", other / "e");
  elsewhere["volume_uuid"] = window_value;
  ASSERT_OK(save_spaces(json::array({space("kept", a), elsewhere})));
  EXPECT_EQ(stored().backup_spaces[1].volume_uuid, std::nullopt);
}

// Uses the real system instead of the fake volume, so the identity that is saved and the one the
// availability check reads must come out the same.
TEST_F(SettingsSaveTest, ANewSpaceRecordsTheRealIdentityOfItsFolder) {
  const fs::path a = folder("a");
  ASSERT_OK(save_spaces(json::array({space("a", a)})));
  auto identity = platform::posix_env().volume_identity(a);
  ASSERT_OK(identity);
  EXPECT_EQ(stored().backup_spaces.at(0).volume_uuid, *identity);
  // Its folder passes the availability rule with the identity recorded.
  EXPECT_OK(check_backup_space_available(stored().backup_spaces.at(0)));
}

// Gives a new file system a UUID chosen here, so the expected identity is known beforehand and
// does not depend on the machine.
TEST_F(SettingsSaveTest, ANewSpaceOnALoopMountedExt4RecordsThatFileSystemsUuid) {
  constexpr std::string_view kUuid = "4d3c2b1a-0f0e-4d0c-8b0a-090807060504";
  const fs::path image = dir_ / "ext4.img";
  const fs::path mount = folder("mnt");
  // The image is a plain 8 MiB file, which mkfs.ext4 accepts because of -F, and -U sets the UUID.
  // If any part of the command fails, the test is skipped, not failed.
  if (!testing::run_ok(fmt::format("truncate -s 8M '{0}' && mkfs.ext4 -q -F -U {1} '{0}' >/dev/null 2>&1",
                                   image.native(), kUuid))) {
    GTEST_SKIP() << "mkfs.ext4 is not available";
  }
  auto report = testing::run_in_private_mount_namespace([&]() -> std::string {
    if (!testing::run_ok(fmt::format("mount -o loop '{}' '{}' 2>/dev/null", image.native(), mount.native()))) {
      return "skip: no loop devices";
    }
    // The space is a folder inside the mount, so its identity has to come from the file system
    // that holds it, not from the space's path being a mount point.
    fs::create_directories(mount / "space");
    auto saved = save_spaces(json::array({space("drive", mount / "space")}));
    std::string out = saved ? "" : saved.error();
    if (saved) {
      auto after = read_desktop_settings(settings_file());
      // The file is read back inside the namespace, and each way this can go wrong returns its own
      // text, which then appears in the failed comparison.
      if (!after || after->backup_spaces.size() != 1) return "not stored";
      const auto& identity = after->backup_spaces[0].volume_uuid;
      if (!identity) return "no identity";
      // Writes each of the 16 bytes as two hex digits, giving 32 characters without dashes.
      for (std::uint8_t byte : *identity) out += fmt::format("{:02x}", byte);
    }
    (void)testing::run_ok(fmt::format("umount '{}'", mount.native()));
    return out;
  });
  if (!report) GTEST_SKIP() << "no private mount namespace here";
  if (report->starts_with("skip:")) GTEST_SKIP() << *report;
  // This is kUuid with its dashes removed, so the bytes must be stored in the order in which the
  // UUID is written.
  EXPECT_EQ(*report, "4d3c2b1a0f0e4d0c8b0a090807060504");
}

// The lock is process-wide, so it is poisoned in a child process only.
TEST_F(SettingsSaveTest, APoisonedWriteLockRefusesAndWritesNothing) {
  // The child exits with 0 only if the save was refused, no settings file was created and launch
  // at login was not called. The lock therefore has to be taken before either of those steps. The
  // anchored pattern allows no other output on stderr. std::_Exit ends the child without running
  // destructors, so the fixture's cleanup is left to the parent.
  EXPECT_EXIT(
      {
        desktop_settings_write_lock().poison_for_test();
        auto saved = save(json::object());
        std::fputs(saved ? "saved" : saved.error().c_str(), stderr);
        std::_Exit(saved || fs::exists(settings_file()) || !launch_.calls.empty() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "^desktop settings write lock failed$");
}

// The launch_at_login_configured flag records that the setting has been applied once. Until then a
// save passes the value on, even if the system already has it; afterwards it does so only when the
// value differs from the stored one.
TEST_F(SettingsSaveTest, LaunchAtLoginIsConsultedUntilAppliedThenOnlyOnAChange) {
  const json prefs = {{"launch_at_login", true}};
  auto first = save(prefs);
  ASSERT_OK(first);
  // The request did not send this flag. The save sets it because the fake reported that the value
  // was applied.
  EXPECT_TRUE(first->launch_at_login_configured);
  EXPECT_THAT(launch_.calls, ElementsAre("set true"));

  // The value equals the stored one and the flag is set, so the list of calls must not grow.
  ASSERT_OK(save(json{{"launch_at_login", true}, {"launch_at_login_configured", true}}));
  EXPECT_THAT(launch_.calls, ElementsAre("set true"));

  ASSERT_OK(save(json{{"launch_at_login", false}, {"launch_at_login_configured", true}}));
  EXPECT_THAT(launch_.calls, ElementsAre("set true", "set false"));
  EXPECT_FALSE(launch_.system);
}

// Launch at login is changed before the file is written, so a failed write would leave the system
// and the file disagreeing unless the change is undone.
TEST_F(SettingsSaveTest, AFailedWriteRollsLaunchAtLoginBackAndNamesTheWrite) {
  store(json::array(), json{{"launch_at_login", true}, {"launch_at_login_configured", true}});
  const std::string before = testing::read_file(settings_file());
  FailingRenameEnv failing;
  // Installed only after the stored file has been written and read, so the failing rename hits the
  // save under test and not the setup.
  platform::ScopedEnv scoped(failing);
  EXPECT_THAT(save(json{{"launch_at_login", false}, {"launch_at_login_configured", true}}),
              IsErrorWith(StartsWith("unable to write desktop settings: ")));
  // The fake returned true as the previous value, and exactly that is handed back in the rollback.
  EXPECT_THAT(launch_.calls, ElementsAre("set false", "rollback true"));
  EXPECT_TRUE(launch_.system);
  EXPECT_EQ(testing::read_file(settings_file()), before);
}

// Covers the outcomes in which the system setting did not change: no effect, an error, and no
// effect followed by a failed write.
TEST_F(SettingsSaveTest, LaunchAtLoginThatDoesNotApplyOrFailsChangesNothing) {
  launch_.applies = false;
  auto saved = save(json{{"launch_at_login", false}});
  ASSERT_OK(saved);
  // The save succeeds, but the flag stays false because nothing was applied.
  EXPECT_FALSE(saved->launch_at_login_configured);

  const std::string before = testing::read_file(settings_file());
  launch_.applies = true;
  launch_.failure = "Unable to change launch at login. Check your system login settings.";
  // Here an error from launch at login stops the save with its own message, and the comparison
  // below shows that the file was not written.
  EXPECT_THAT(save(json{{"launch_at_login", true}}), IsErrorWith(*launch_.failure));
  EXPECT_EQ(testing::read_file(settings_file()), before);

  // A failed write after launch at login did not apply rolls nothing back.
  launch_.failure.reset();
  launch_.applies = false;
  // Clears the calls of the two saves above, so the last check sees only the final save.
  launch_.calls.clear();
  FailingRenameEnv failing;
  platform::ScopedEnv scoped(failing);
  EXPECT_THAT(save(json{{"launch_at_login", true}}), IsErrorWith(HasSubstr("unable to write desktop settings")));
  // The empty optional carried no previous value, so there is nothing to restore and "set true"
  // must be the only call.
  EXPECT_THAT(launch_.calls, ElementsAre("set true"));
}

}  // namespace
}  // namespace corvanta::desktop
