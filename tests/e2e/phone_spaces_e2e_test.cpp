// Backup spaces that a phone creates over TLS on a real receiver of a backup
// space, whose invitation the desktop opened: the status of each refusal, the new
// folder and its settings entry, and the folder removed again when the settings
// cannot be written. Runs under the resource lock "receiver_port_range".
#include <atomic>
#include <filesystem>
#include <set>
#include <thread>
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/receiver_pairing.h"
#include "desktop/settings_file.h"
#include "desktop/space_receivers_fixture.h"
#include "e2e/e2e_client.h"
#include "native_receiver/state/backup_layout.h"
#include "native_receiver/state/file_hash.h"
#include "platform/env.h"
#include "platform/io_error.h"
#include "platform/utc_time.h"
#include "support/expected_matchers.h"
#include "support/fake_volume_env.h"
#include "support/mount_namespace.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace corvanta::desktop {
namespace {

namespace fs = std::filesystem;
using e2e::CurlReply;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// start_inviting() sets url_, and create() posts to it, so a test has to start a receiver or set
// url_ itself before it creates anything. Results are checked against the settings on disk and the
// receiver's log.
class PhoneSpacesTest : public SpaceReceiversFixture {
 protected:
  // Starts the receiver of space `i` and opens its invitation; its pairing code.
  std::string start_inviting(std::size_t i) {
    auto status = ensure(space_id(i));
    EXPECT_TRUE(status) << status.error();
    // On a failed start url_ becomes empty rather than keeping an earlier address.
    url_ = status ? status->receiver_url : "";
    auto opened = set_backup_space_pairing_invitation(space_id(i), true, *states_.sessions);
    // Tells apart a command that failed and one that succeeded but left the invitation closed.
    EXPECT_TRUE(opened && *opened) << (opened ? "closed" : opened.error());
    return opened && *opened ? (*opened)->pairing_code.value_or("") : "";
  }

  // Sends any body and no token: the pairing code in the body is what admits the phone. This
  // overload allows fields of the wrong type.
  CurlReply create(const json& body) { return e2e::curl_reply("POST", url_ + "/api/v1/backup-spaces/create", "", body.dump()); }
  CurlReply create(const std::string& name, const std::string& code) {
    return create(json{{"name", name}, {"pairing_code", code}});
  }

  static void expect_refusal(const CurlReply& reply, int status, const std::string& error,
                             const json& code, const std::string& label) {
    EXPECT_EQ(reply.status, status) << label << ": " << reply.body.dump();
    EXPECT_EQ(reply.body.value("error", ""), error) << label;
    // A reply without error_code counts as null, so an expected nullptr stands for a refusal that
    // has no code.
    EXPECT_EQ(reply.body.contains("error_code") ? reply.body["error_code"] : json(nullptr), code) << label;
  }

  DesktopSettings stored_settings() {
    // Reads the file again on each call, because the receiver writes the new spaces there and not
    // into a copy held by the test.
    auto settings = read_desktop_settings(desktop_settings_path());
    EXPECT_TRUE(settings) << settings.error();
    return settings ? *settings : DesktopSettings{};
  }

  std::string receiver_log(std::size_t i) {
    return testing::read_file(native_receiver::state::receiver_log_path(space_path(i)));
  }

  std::string url_;
};

TEST_F(PhoneSpacesTest, RefusalsInTheirOrderWithTheFailureCounterOfThePairRequest) {
  configure(1);
  ASSERT_OK(ensure(space_id(0)));
  // Set by hand, since start_inviting() would open the invitation that this first case must not
  // have.
  url_ = "https://127.0.0.1:8765";
  expect_refusal(create("Trip", "000000"), 404, "no active pairing invitation", nullptr, "no invitation");

  const std::string code = start_inviting(0);
  ASSERT_EQ(code.size(), 6u);
  // Differs from the real code whatever that happens to be, and still has six digits.
  const std::string wrong = code == "000000" ? "111111" : "000000";
  // An empty code and one of the wrong type are failures 1 and 2 of the counter.
  expect_refusal(create("Trip", ""), 401, "pairing code is invalid", "pairing_code_invalid", "empty code");
  expect_refusal(create(json{{"name", "Trip"}, {"pairing_code", 123456}}), 401, "pairing code is invalid",
                 "pairing_code_invalid", "code of the wrong type");
  // Failures 3 to 5 come from the pair request, which answers 400 instead of 401 but feeds the
  // same counter.
  for (int i = 0; i < 3; ++i) {
    CurlReply paired = e2e::curl_reply(
        "POST", url_ + "/api/v1/pair", "",
        json{{"client_device_id", "phone-x"}, {"client_device_name", "X"}, {"pairing_code", wrong}}.dump());
    EXPECT_EQ(paired.status, 400) << paired.body.dump();
  }
  // Two creations and three pair requests so far; the 12th failure locks.
  for (int failures = 6; failures <= 11; ++failures) {
    // Failures 6 to 11, each still answered as a wrong code.
    expect_refusal(create("Trip", wrong), 401, "pairing code is invalid", "pairing_code_invalid",
                   fmt::format("failure {}", failures));
  }
  // Still open: the name rules answer before anything is created.
  expect_refusal(create("a/b", " " + code + " "), 400, "invalid backup space name", "invalid_space_name", "slash");
  // The creation with the slash before this had the right code, so it did not count: otherwise
  // this request would already find the lock. The 12th failure itself still gets 401, and the next
  // request gets 429 even with the right code.
  expect_refusal(create("Trip", wrong), 401, "pairing code is invalid", "pairing_code_invalid", "failure 12");
  expect_refusal(create("Trip", code), 429, "too many pairing attempts", "pairing_rate_limited", "locked");
  EXPECT_THAT(receiver_log(0), HasSubstr("ios_create_backup_space_rejected reason=invalid_pairing_code"));

  // A refresh from the desktop clears the lock and keeps the invitation open.
  auto refreshed = refresh_backup_space_pairing(space_id(0), *states_.sessions);
  ASSERT_OK(refreshed);
  // The invitation was not opened again after the refresh, so this success shows that it stayed
  // open.
  EXPECT_EQ(create("Trip", refreshed->pairing_code.value_or("")).status, 200);
  EXPECT_TRUE(fs::is_directory(dir_ / "spaces" / "Trip"));
}

TEST_F(PhoneSpacesTest, NameRulesRefuseControlsAndSeparatorsAndCountScalarValues) {
  configure(1);
  const std::string code = start_inviting(0);
  // Inside the name: at either end they are white space and trimmed away.
  const std::vector<std::string> refused = {
      "", "   ", ".", "..", "a/b", "a\\b", std::string("a\0b", 3), "a\nb", "a\rb", "tab\there", "del\x7f",
      "c1\xc2\x85x", "ls\xe2\x80\xa8x", "ps\xe2\x80\xa9x", "c1 \xc2\x9f", std::string(81, 'a'),
  };
  // Each name is sent with the valid code, so the refusal is due to the name. The string of 81
  // letters is one over the limit, and the explicit length of 3 keeps the zero byte inside its
  // name.
  for (const std::string& name : refused) {
    expect_refusal(create(name, code), 400, "invalid backup space name", "invalid_space_name", json(name).dump());
  }
  // A refusal must come before any creation, so the log may hold no success line yet.
  EXPECT_THAT(receiver_log(0), Not(HasSubstr("ios_create_backup_space_created")));

  std::string two_byte;
  // 80 characters of two bytes each make 160 bytes. That this name is accepted shows that the
  // limit counts characters, not bytes.
  for (int i = 0; i < 80; ++i) two_byte += "\xc3\xa9";
  for (const std::string& name : {std::string(80, 'a'), two_byte, std::string("  Trip 2024  ")}) {
    CurlReply reply = create(name, code);
    EXPECT_EQ(reply.status, 200) << json(name).dump() << reply.body.dump();
  }
  EXPECT_TRUE(fs::is_directory(dir_ / "spaces" / "Trip 2024"));
  // The folder was created from the padded name, so the trimmed spelling already collides with it.
  expect_refusal(create("Trip 2024", code), 409, "backup space already exists", "backup_space_exists", "repeat");
  // A plain file of that name blocks the creation just as a folder does.
  testing::write_file(dir_ / "spaces" / "a file", "x");
  expect_refusal(create("a file", code), 409, "backup space already exists", "backup_space_exists", "a file");
  // Within the name rule but beyond the file system's 255 bytes of a name.
  std::string four_byte;
  // 80 characters of four bytes make 320 bytes: the name rule lets them pass, and the file system
  // then refuses the folder, hence a 500 and not a 400.
  for (int i = 0; i < 80; ++i) four_byte += "\xf0\x9f\x93\xb7";
  CurlReply too_long = create(four_byte, code);
  EXPECT_EQ(too_long.status, 500) << too_long.body.dump();
  EXPECT_THAT(too_long.body.value("error", ""), ::testing::StartsWith("unable to create backup space folder: "));
  EXPECT_EQ(too_long.body.value("error_code", ""), "backup_space_create_failed");
  // One configured space and three successful creations; the refused and the failed ones left no
  // entry.
  EXPECT_EQ(stored_settings().backup_spaces.size(), 4u);
}

TEST_F(PhoneSpacesTest, TheNewSpaceLiesBesideTheReceiversFolderAtTheEndOfTheSettings) {
  configure(2);
  // The second of two spaces is used, so the new entry has to follow both of them and not just the
  // receiver's own.
  const std::string code = start_inviting(1);
  // The two clock readings enclose the request and bound the second in which the space was
  // created.
  const std::uint64_t before = platform::unix_now_seconds();
  CurlReply reply = create(" Holiday ", code);
  const std::uint64_t after = platform::unix_now_seconds();
  ASSERT_EQ(reply.status, 200) << reply.body.dump();

  const fs::path folder = dir_ / "spaces" / "Holiday";
  EXPECT_TRUE(fs::is_directory(folder));
  const DesktopSettings settings = stored_settings();
  ASSERT_EQ(settings.backup_spaces.size(), 3u);
  const BackupSpace& space = settings.backup_spaces.back();
  EXPECT_EQ(space.name, "Holiday");
  EXPECT_EQ(space.path, folder.native());
  bool id_matches = false;
  // The id hashes the path and the creation second, as in "path|seconds", cut to 16 hex digits.
  // The request may cross a second, so each second between the readings is tried.
  for (std::uint64_t t = before; t <= after; ++t) {
    id_matches |= space.id ==
                  "space-" + native_receiver::state::sha256_hex(fmt::format("{}|{}", folder.native(), t)).substr(0, 16);
  }
  EXPECT_TRUE(id_matches) << space.id;
  EXPECT_EQ(space.created_at, space.updated_at);
  // The strict UTC form, for a second during the request.
  const std::optional<std::uint64_t> created = platform::parse_utc_timestamp(space.created_at);
  ASSERT_TRUE(created) << space.created_at;
  EXPECT_GE(*created, before);
  EXPECT_LE(*created, after);
  EXPECT_EQ(space.volume_uuid, platform::env().volume_identity(folder).value());
  // Compares the whole body, so a field too many fails the test too.
  EXPECT_EQ(reply.body, (json{{"name", "Holiday"}, {"path", folder.native()}, {"space_id", space.id},
                             {"status", "created"}}));
  EXPECT_THAT(receiver_log(1),
              HasSubstr(fmt::format("ios_create_backup_space_created space_id={} name=Holiday", space.id)));
}

TEST_F(PhoneSpacesTest, AReceiverInsideAnotherSpaceHasNoParentToCreateIn) {
  DesktopSettings settings = default_desktop_settings();
  // The parent of the inner space is itself a backup space, so a new folder beside the receiver's
  // would lie inside the outer one.
  const fs::path outer = dir_ / "spaces" / "outer";
  const fs::path inner = outer / "inner";
  fs::create_directories(inner);
  settings.backup_spaces = {BackupSpace{"space-0", "Outer", outer.native(), std::nullopt, "1", "1"},
                            BackupSpace{"space-1", "Inner", inner.native(), std::nullopt, "1", "1"}};
  ASSERT_TRUE(write_desktop_settings(settings));
  const std::string code = start_inviting(1);
  expect_refusal(create("New", code), 500, "no available parent directory outside the existing backup spaces",
                 "backup_space_create_failed", "inside another space");
  // The refusal must come before the folder is made.
  EXPECT_FALSE(fs::exists(outer / "New"));
}

// The receiver's own folder leaves the volume it recorded: the drive is gone.
TEST_F(PhoneSpacesTest, AReceiverOffItsRecordedVolumeAnswers503) {
  configure(1);
  testing::FakeVolumeEnv volumes;
  const platform::VolumeIdentity recorded{1, 2, 3};
  // The fake volume and the settings agree on this identity at first, so the receiver starts on
  // the volume it has recorded.
  volumes.place(dir_.path(), recorded);
  platform::ScopedEnv scoped(volumes);
  DesktopSettings settings = stored_settings();
  settings.backup_spaces[0].volume_uuid = recorded;
  ASSERT_TRUE(write_desktop_settings(settings));
  const std::string code = start_inviting(0);
  // Changed only once the receiver runs and invites, so it is the creation request that meets the
  // other volume.
  volumes.place(dir_.path(), platform::VolumeIdentity{9});
  expect_refusal(create("New", code), 503,
                 "The backup folder is unavailable. Connect the original drive or choose another folder.",
                 "backup_storage_unavailable", "volume changed");
  EXPECT_FALSE(fs::exists(dir_ / "spaces" / "New"));
}

// A receiver on a mount root: its parent lies on another file system, which is
// where the new space goes, so the new space records the identity of its own
// folder, not the receiver's.
TEST_F(PhoneSpacesTest, ASpaceCreatedBesideAMountRootRecordsItsOwnVolume) {
  const fs::path mount = space_path(0);
  // The mount point has to exist before tmpfs can be mounted on it.
  fs::create_directories(mount);
  // The body returns its findings as text, and the checks on that text are made outside the
  // namespace.
  auto report = testing::run_in_private_mount_namespace([&]() -> std::string {
    if (!testing::run_ok(fmt::format("mount -t tmpfs -o size=4M tmpfs '{}' 2>/dev/null", mount.native()))) {
      return "skip: tmpfs cannot be mounted";
    }
    auto receiver_volume = platform::env().volume_identity(mount);
    if (!receiver_volume) return "identity: " + receiver_volume.error().message;
    // The settings are built here and not by configure(), because the identity to record is that
    // of the mounted file system and exists only after the mount.
    DesktopSettings settings = default_desktop_settings();
    settings.backup_spaces.push_back(BackupSpace{space_id(0), "Drive", mount.native(), *receiver_volume, "1", "1"});
    if (!write_desktop_settings(settings)) return "settings not written";
    const std::string code = start_inviting(0);
    CurlReply reply = create("Beside", code);
    if (reply.status != 200) return "create: " + reply.body.dump();
    const DesktopSettings stored = stored_settings();
    // The parent of the mount point is outside the tmpfs, so this identity is expected to differ
    // from receiver_volume.
    const auto beside = platform::env().volume_identity(dir_ / "spaces" / "Beside");
    std::string lines = "created\n";
    if (stored.backup_spaces.size() == 2 && beside && stored.backup_spaces[1].volume_uuid == *beside) {
      lines += "own volume\n";
    }
    // Checked apart from the line above, so the report shows which of the two conditions failed.
    if (stored.backup_spaces.size() == 2 && stored.backup_spaces[1].volume_uuid != *receiver_volume) {
      lines += "not the receiver's\n";
    }
    // The receiver was started inside the namespace and is stopped there too, before the body
    // returns.
    stop_all_receivers(states_);
    return lines;
  });
  // Missing rights for a namespace or a mount skip the test; other early returns reach the
  // comparison below and fail with their text.
  if (!report) GTEST_SKIP() << "no private mount namespace here";
  if (report->starts_with("skip:")) GTEST_SKIP() << *report;
  EXPECT_EQ(*report, "created\nown volume\nnot the receiver's\n");
}

// A writer of the whole file that works as a save does (read, change, write, all
// under the settings write lock) races the phone's creations: none is lost.
TEST_F(PhoneSpacesTest, CreationsRacingSettingsWritesAreAllKept) {
  configure(1);
  const std::string code = start_inviting(0);
  std::atomic<bool> done{false};
  std::atomic<int> rounds{0};
  std::thread writer([&] {
    // Runs on until the creations are done and at least 300 rounds are made, so a fast run of
    // creations still meets many saves.
    while (!done.load() || rounds.load() < 300) {
      // Held from the read to the write. If it were released between them, a space added in the
      // gap would be overwritten by the older list.
      auto lock = desktop_settings_write_lock().lock();
      ASSERT_TRUE(lock);
      auto settings = read_desktop_settings(desktop_settings_path());
      ASSERT_TRUE(settings) << settings.error();
      // Alternates between two rules, so the content changes from one save to the next.
      settings->archive_rule = rounds.fetch_add(1) % 2 == 0 ? "yyyy" : "yyyy-mm";
      ASSERT_TRUE(write_desktop_settings(*settings));
    }
  });
  std::vector<std::string> created;
  for (int i = 0; i < 40; ++i) {
    CurlReply reply = create(fmt::format("Race {}", i), code);
    EXPECT_EQ(reply.status, 200) << reply.body.dump();
    created.push_back(reply.body.value("space_id", ""));
  }
  done = true;
  // Joined before the settings are read, so the last save of the writer is included in the check.
  writer.join();
  std::set<std::string> stored;
  for (const BackupSpace& space : stored_settings().backup_spaces) stored.insert(space.id);
  // Looks for each id by itself, so a lost creation is named. A failed creation left an empty id,
  // which is reported here as well.
  for (const std::string& id : created) EXPECT_TRUE(stored.contains(id)) << id;
}

// Fails the replacement of the settings file only.
class FailingSettingsRename : public platform::EnvWrapper {
 public:
  // Builds on the real environment, so operations that are not overridden still reach the file
  // system.
  FailingSettingsRename() : EnvWrapper(platform::posix_env()) {}
  std::expected<void, platform::IoError> rename(const fs::path& from, const fs::path& to) override {
    // Only the target name decides. Renames to other names go through, and the error is an
    // ordinary EIO as a failing disk would give.
    if (to.filename() == "desktop-settings.json") return std::unexpected(platform::io_error_from_errno(EIO));
    return EnvWrapper::rename(from, to);
  }
};

TEST_F(PhoneSpacesTest, ASettingsWriteThatFailsRemovesTheNewFolder) {
  configure(1);
  const std::string code = start_inviting(0);
  // Taken after the receiver has started, so it is the state that the failed creation must leave
  // behind.
  const std::string before = testing::read_file(settings_file());
  FailingSettingsRename failing;
  // Installed only now: configure() has to write the settings successfully first.
  platform::ScopedEnv scoped(failing);
  CurlReply reply = create("Lost", code);
  EXPECT_EQ(reply.status, 500);
  EXPECT_THAT(reply.body.value("error", ""), ::testing::StartsWith("unable to persist backup space: "));
  EXPECT_EQ(reply.body.value("error_code", ""), "backup_space_persist_failed");
  // The folder is made before the settings are saved, so a failed save has to take it away again;
  // otherwise a folder would remain that no space refers to, and a second try with that name would
  // get 409.
  EXPECT_FALSE(fs::exists(dir_ / "spaces" / "Lost"));
  // The file is compared byte for byte, which shows that the failed replacement left the old
  // settings whole.
  EXPECT_EQ(testing::read_file(settings_file()), before);
}

}  // namespace
}  // namespace corvanta::desktop
