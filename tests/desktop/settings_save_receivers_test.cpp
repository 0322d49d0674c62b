// With real space receivers on 127.0.0.1: the archive rule a save pushes into
// them, and taking back a phone's directory grant with its guards.
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/directory_access.h"
#include "desktop/settings_save.h"
#include "e2e/e2e_client.h"
#include "native_receiver/state/backup_layout.h"
#include "native_receiver/state/sqlite_connection.h"
#include "platform/utc_time.h"
#include "space_receivers_fixture.h"
#include "support/expected_matchers.h"
#include "support/temp_dir.h"

namespace corvanta::desktop {
namespace {

namespace fs = std::filesystem;
namespace state = native_receiver::state;
using e2e::curl_json;
using nlohmann::json;
using ::testing::HasSubstr;

// Answers success with an empty optional, meaning the setting was not applied, so saves in these
// tests leave the login setting of the machine alone.
class NotApplicableLaunchAtLogin : public LaunchAtLoginControl {
 public:
  std::expected<std::optional<bool>, std::string> set(bool) override { return std::optional<bool>(); }
  void rollback(bool) override {}
};

// Moves on by one character after each hit, so overlapping matches count as well.
std::size_t count_of(const std::string& text, std::string_view needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

// The helpers reach a receiver in two ways: directly through its in-memory handle, under the
// locks, and over HTTP as a phone would. Values are copied out of the handle first, so the
// requests themselves run without the sessions lock held by the test.
class SettingsSaveReceiversTest : public SpaceReceiversFixture {
 protected:
  // Runs `body` on the running receiver of the space, under the sessions lock.
  template <typename Body>
  auto with_slot(const std::string& id, Body body) {
    // The guard lives until the body has returned. It is dereferenced without a check and at()
    // throws for an absent id, so this needs a running receiver and a sessions lock that is not
    // poisoned. The plain auto return type makes a copy, so the result may outlive the lock.
    auto slots = states_.sessions->slots.lock();
    return body((*slots)->at(id));
  }
  template <typename Body>
  auto with_state(const std::string& id, Body body) {
    // Takes the sessions lock first and the receiver's own state lock inside it, and holds both
    // while the body runs.
    return with_slot(id, [&](native_receiver::runtime::NativeReceiverHandle& slot) {
      auto receiver = slot.running->state->lock();
      return body(**receiver);
    });
  }

  std::string url(const std::string& id) {
    return with_slot(id, [](auto& slot) { return slot.running->receiver_url; });
  }

  // Plays both sides of pairing: the desktop token fetches the current pairing code, then the
  // phone posts that code without a token and receives its own. A failure is recorded with EXPECT
  // and yields an empty token, since a function that returns a value cannot use ASSERT.
  std::string pair_phone(const std::string& id, const std::string& phone) {
    const std::string desktop_token =
        with_slot(id, [](auto& slot) { return slot.running->desktop_authorization.desktop_token; });
    const std::string code = curl_json("GET", url(id) + "/api/v1/pairing", desktop_token).value("pairing_code", "");
    const json paired = curl_json(
        "POST", url(id) + "/api/v1/pair", "",
        json{{"client_device_id", phone}, {"client_device_name", "Phone"}, {"pairing_code", code}}.dump());
    EXPECT_TRUE(paired.contains("auth_token")) << paired.dump();
    return paired.value("auth_token", "");
  }

  // A log that does not exist yet reads as empty, so counting lines in it gives 0 instead of an
  // error.
  std::string receiver_log(std::size_t i) {
    const fs::path log = state::metadata_dir(space_path(i)) / "logs" / "receiver.log";
    return fs::exists(log) ? testing::read_file(log) : "";
  }
  json devices_file(std::size_t i) {
    return json::parse(testing::read_file(state::metadata_dir(space_path(i)) / "devices.json"), nullptr, false);
  }

  // Starts from the stored settings and changes only the rule. The space list goes back unchanged,
  // and no known ids are passed, so the save takes that list as complete and removes no space.
  std::expected<DesktopSettings, std::string> save_rule(const std::string& rule) {
    auto settings = read_desktop_settings(desktop_settings_path());
    if (!settings) return settings;
    settings->archive_rule = rule;
    return save_desktop_settings(*settings, std::nullopt, launch_at_login_, *states_.single_folder, *states_.sessions);
  }

  // One photo captured in May 2024, sent in one chunk and finished: its final path.
  std::string back_up_photo(const std::string& id, const std::string& token) {
    const std::string content = "a photo of the harbour";
    testing::write_file(dir_ / "photo", content);
    // sha256sum prints 64 hex digits followed by the file name, so the first 64 characters are the
    // hash.
    const std::string sha =
        testing::run_command(fmt::format("sha256sum '{}'", (dir_ / "photo").native())).substr(0, 64);
    // The order matters: the manifest announces size and hash and returns the upload id that the
    // chunk and finish requests need. The device_id is fixed, so the token has to come from
    // pairing as "phone-1".
    const json upload = curl_json(
        "POST", url(id) + "/api/v1/manifest", token,
        json{{"device_id", "phone-1"},
             {"resources", json::array({{{"resource_id", "r1"}, {"asset_id", "a1"}, {"resource_type", "photo"},
                                         {"filename", "IMG_1.JPG"}, {"media_type", "image/jpeg"},
                                         {"size", content.size()}, {"sha256", sha},
                                         {"captured_at", "2024-05-01T10:00:00Z"}}})}}
            .dump());
    const std::string upload_id = upload.value("upload_id", "");
    EXPECT_FALSE(upload_id.empty()) << upload.dump();
    // The whole file is one chunk at offset 0. The -k option lets curl accept a certificate it
    // cannot verify, and -m 30 keeps a stuck receiver from hanging the test.
    testing::run_command(fmt::format(
        "curl -k -s -m 30 -X PUT -H 'Authorization: Bearer {}' -H 'Content-Type: application/octet-stream' "
        "--data-binary '@{}' '{}/api/v1/uploads/{}/resources/r1/chunk?offset=0'",
        token, (dir_ / "photo").native(), url(id), upload_id));
    const json finished =
        curl_json("POST", fmt::format("{}/api/v1/uploads/{}/resources/r1/finish", url(id), upload_id), token);
    // The final path is only worth comparing once the receiver has confirmed the content.
    EXPECT_EQ(finished.value("status", ""), "verified") << finished.dump();
    return finished.value("final_path", "");
  }

  NotApplicableLaunchAtLogin launch_at_login_;
};

// Follows one rule from the save to its effects: the settings file, each receiver's log, its
// devices.json, its memory, and finally the folder a new photo lands in.
TEST_F(SettingsSaveReceiversTest, TheSavedRuleReachesEveryRunningSpaceReceiverOnce) {
  configure(2);
  ASSERT_OK(ensure(space_id(0)));
  ASSERT_OK(ensure(space_id(1)));
  const std::string token = pair_phone(space_id(0), "phone-1");

  auto saved = save_rule(" YYYY ");
  ASSERT_OK(saved);
  EXPECT_EQ(saved->archive_rule, "yyyy");
  EXPECT_EQ(read_desktop_settings(desktop_settings_path())->archive_rule, "yyyy");
  for (std::size_t i : {0, 1}) {
    SCOPED_TRACE(i);
    // The newline in the search text marks the end of the rule, so a line for "yyyy-mm" would not
    // be counted as "yyyy".
    EXPECT_EQ(count_of(receiver_log(i), "archive_rule_updated archive_rule=yyyy\n"), 1U);
    EXPECT_EQ(devices_file(i)["storage_path_pattern"], "YYYY");
    EXPECT_EQ(with_slot(space_id(i), [](auto& slot) { return slot.running->archive_rule; }), "yyyy");
  }
  // The photo's capture date is 2024-05-01, so the yearly rule puts it in "2024" with no month
  // folder.
  EXPECT_EQ(fs::path(back_up_photo(space_id(0), token)), space_path(0) / "2024" / "IMG_1.JPG");

  // Saving the rule already in force must not push it again, so each log still holds a single
  // update line.
  ASSERT_OK(save_rule("yyyy"));
  for (std::size_t i : {0, 1}) EXPECT_EQ(count_of(receiver_log(i), "archive_rule_updated"), 1U) << i;
}

// Pushing the rule is a side effect of the save: a lock that cannot be taken costs only the
// receivers behind it, never the save itself.
TEST_F(SettingsSaveReceiversTest, APoisonedLockSkipsOnlyItsOwnReceiversAndTheSaveSucceeds) {
  configure(1);
  ASSERT_OK(ensure(space_id(0)));
  // With the single-folder lock poisoned, the space receiver behind the sessions lock must still
  // get the new rule.
  states_.single_folder->handle.poison_for_test();
  ASSERT_OK(save_rule("flat"));
  EXPECT_EQ(count_of(receiver_log(0), "archive_rule_updated archive_rule=flat\n"), 1U);

  // A sessions lock poisoned after that: the file changes, the receiver does not.
  states_.sessions->slots.poison_for_test();
  auto saved = save_rule("yyyy-mm");
  ASSERT_OK(saved);
  EXPECT_EQ(read_desktop_settings(desktop_settings_path())->archive_rule, "yyyy-mm");
  // The count is still 1 from the "flat" save, and "." is the pattern that save left behind. Both
  // are read from files, because with_slot cannot be used once the sessions lock is poisoned.
  EXPECT_EQ(count_of(receiver_log(0), "archive_rule_updated"), 1U);
  EXPECT_EQ(devices_file(0)["storage_path_pattern"], ".");
}

TEST_F(SettingsSaveReceiversTest, RevokingClearsTheGrantInTheIndexAndInMemory) {
  configure(2);
  ASSERT_OK(ensure(space_id(0)));
  pair_phone(space_id(0), "phone-1");
  const state::DirectoryGrant grant{.root = dir_ / "granted", .identity = {}, .creations = {}};
  // Stores a grant first, so that the revocation has something to remove. The first base_row()
  // check proves that it reached the index.
  ASSERT_OK(with_state(space_id(0), [&](state::NativeReceiverState& receiver) {
    return persist_device_directory_grant(receiver, "phone-1", grant);
  }));
  const fs::path database = with_state(space_id(0), [](auto& receiver) { return receiver.database_path; });
  // Opens a new connection on each call, so it reads what is committed in the database and not
  // what the receiver holds in memory.
  auto base_row = [&] {
    auto connection = state::SqliteConnection::open(database, SQLITE_OPEN_READWRITE);
    auto select = connection->prepare("SELECT payload, updated_at FROM receiver_state WHERE id = 1");
    EXPECT_THAT(select->step(), IsOkAndHolds(true));
    return std::pair(json::parse(*select->column_text(0)), *select->column_text(1));
  };
  EXPECT_TRUE(base_row().first["devices"]["phone-1"].contains("directory_grant"));
  {
    // Sets the time back to a value no real write would produce. Any later rewrite of the row then
    // shows, even one made within the same second as the pairing.
    auto connection = state::SqliteConnection::open(database, SQLITE_OPEN_READWRITE);
    ASSERT_OK(connection->execute("UPDATE receiver_state SET updated_at = '2000-01-01T00:00:00Z' WHERE id = 1"));
  }

  const std::string unavailable(kPairedIphoneUnavailable);
  const std::string not_running(kBackupReceiverNotRunning);
  struct Case {
    std::string space;
    std::string client;
    std::string error;
  };
  // The space is looked up before the phone, and each kind of refusal has its own message. Client
  // ids are not trimmed to find a phone: " phone-1" does not match "phone-1". The desktop's own id
  // is refused with or without spaces around it.
  const Case refusals[] = {
      {"nowhere", "phone-1", std::string(kBackupSpaceNotConfigured)},
      {space_id(1), "phone-1", not_running},        // configured, not running
      {" " + space_id(0), "phone-1", not_running},  // found trimmed, its entry looked up as given
      {space_id(0), "desktop-ui", unavailable},
      {space_id(0), " desktop-ui ", unavailable},
      {space_id(0), "phone-2", unavailable},
      {space_id(0), " phone-1", unavailable},
  };
  for (const Case& c : refusals) {
    EXPECT_THAT(revoke_backup_directory_access(c.space, c.client, *states_.sessions), IsErrorWith(c.error))
        << c.space << " / " << c.client;
  }
  // The old time is still there, so none of the refusals wrote to the row.
  EXPECT_EQ(base_row().second, "2000-01-01T00:00:00Z");

  ASSERT_OK(revoke_backup_directory_access(space_id(0), "phone-1", *states_.sessions));
  const auto [payload, updated_at] = base_row();
  // Only the grant goes: the device's entry stays, so the phone remains paired.
  EXPECT_TRUE(payload["devices"]["phone-1"].is_object());
  EXPECT_FALSE(payload["devices"]["phone-1"].contains("directory_grant")) << payload.dump();
  EXPECT_NE(updated_at, "2000-01-01T00:00:00Z");
  EXPECT_TRUE(platform::parse_utc_timestamp(updated_at).has_value()) << updated_at;
  // The index and the receiver's memory are separate copies of the grant, so both have to be
  // checked.
  EXPECT_EQ(with_state(space_id(0), [](auto& r) { return r.devices.at("phone-1").directory_grant; }), std::nullopt);

  // Without a grant the base row is still rewritten.
  ASSERT_OK(revoke_backup_directory_access(space_id(0), "phone-1", *states_.sessions));

  // This comes last because with_state and with_slot cannot be used after it.
  states_.sessions->slots.poison_for_test();
  EXPECT_THAT(revoke_backup_directory_access(space_id(0), "phone-1", *states_.sessions),
              IsErrorWith(std::string(kDirectoryAccessReceiverLockFailed)));
}

// Changing a grant takes two steps, reading the token hash and later applying the change. The
// apply step must notice when the pairing or the folder is no longer the one that was read.
TEST_F(SettingsSaveReceiversTest, ARePairingOrAFolderChangeBetweenTheReadsAndAFailedUpdateChangeNothing) {
  configure(1);
  ASSERT_OK(ensure(space_id(0)));
  pair_phone(space_id(0), "phone-1");
  auto hash = with_slot(space_id(0), [](auto& slot) { return read_paired_device_token_hash(slot, "phone-1"); });
  ASSERT_OK(hash);
  // Leaving out the grant means revoking, so most calls here only vary the two guards, the hash
  // and the root.
  auto apply = [&](std::string_view expected_hash, const fs::path& root,
                   const std::optional<state::DirectoryGrant>& grant = std::nullopt) {
    return with_slot(space_id(0), [&](auto& slot) {
      return apply_backup_directory_grant(slot, "phone-1", expected_hash, root, grant);
    });
  };
  const std::string changed(kBackupSpaceOrPairingChanged);
  // The hash is right but the root is not the receiver's, which is enough to refuse.
  EXPECT_THAT(apply(*hash, dir_ / "elsewhere"), IsErrorWith(changed));
  // Both guards match here, so the different error comes from the empty grant itself.
  EXPECT_THAT(apply(*hash, space_path(0), state::DirectoryGrant{}),
              IsErrorWith(std::string(kBackupDirectoryAccessUnavailable)));
  EXPECT_OK(apply(*hash, space_path(0) / ""));  // the same root, written with a trailing "/"

  // The phone pairs again: its token, and with it the hash, is another one.
  with_state(space_id(0), [&](state::NativeReceiverState& receiver) {
    // Imitates a new pairing by replacing the hash entry in memory. The new key has 64 characters
    // like a real SHA-256 in hex, and the phone keeps its id, so only the hash can reveal the
    // change.
    receiver.token_hashes.erase(*hash);
    receiver.token_hashes.emplace(std::string(64, 'f'), "phone-1");
    return 0;
  });
  EXPECT_THAT(apply(*hash, space_path(0)), IsErrorWith(changed));

  // An index that refuses the update: the device keeps its grant in memory too.
  const state::DirectoryGrant grant{.root = dir_ / "granted", .identity = {}, .creations = {}};
  const fs::path database = with_state(space_id(0), [&](state::NativeReceiverState& receiver) {
    // The grant is set in memory only, which is enough because the check at the end looks at
    // memory.
    receiver.devices.at("phone-1").directory_grant = grant;
    return receiver.database_path;
  });
  {
    // The trigger aborts any UPDATE of the table, so the revocation gets past its guards and fails
    // at the write.
    auto connection = state::SqliteConnection::open(database, SQLITE_OPEN_READWRITE);
    ASSERT_OK(connection->execute(
        "CREATE TRIGGER refuse_update BEFORE UPDATE ON receiver_state BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  }
  EXPECT_THAT(revoke_backup_directory_access(space_id(0), "phone-1", *states_.sessions),
              IsErrorWith(std::string(kUnableToSaveDirectoryAccess)));
  // Memory may be cleared only after the index has accepted the change. Otherwise the two would
  // disagree until the index was read again.
  EXPECT_EQ(with_state(space_id(0), [](auto& r) { return r.devices.at("phone-1").directory_grant; }), grant);
}

}  // namespace
}  // namespace corvanta::desktop
