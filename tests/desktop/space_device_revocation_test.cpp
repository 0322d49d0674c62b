// The desktop command that disconnects the phones of a backup space, on a
// stopped space: its refusals in the order of its checks, the edit of the
// stored index, and the reply's JSON form.
#include "desktop/space_device_revocation.h"

#include <filesystem>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop_fixture.h"
#include "native_receiver/state/backup_layout.h"
#include "native_receiver/state/index_reads.h"
#include "native_receiver/state/index_store.h"
#include "support/expected_matchers.h"

namespace corvanta::desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Seeds a temporary backup space with a stored index and no running receiver, so the command under
// test has only the settings file and that index to work on. Each test gets its own copy of both.
class SpaceDeviceRevocationTest : public DesktopFixture {
 protected:
  SpaceDeviceRevocationTest() {
    fs::create_directories(folder());
    // Two spaces are configured, but the folder of "space-gone" is never created. That gives an id
    // which passes the configuration check and then fails the folder check.
    write_settings_text(json{{"backup_root", folder().string()},
                             {"backup_spaces",
                              {{{"id", "space-1"}, {"name", "Space"}, {"path", folder().string()}},
                               {{"id", "space-gone"}, {"name", "Gone"}, {"path", (dir_ / "missing").string()}}}}}
                            .dump());
    // The metadata folder has to exist before the index database is written into it.
    fs::create_directories(native_receiver::state::metadata_dir(folder()));
    // One desktop entry and one phone, with a token hash and an upload that both point at the
    // phone, so a test can tell which of the linked records go away with the device.
    const json index = {{"receiver_id", "receiver-1"},
                        {"devices",
                         {{"desktop-ui", {{"client_device_id", "desktop-ui"}}},
                          {"phone-1", {{"client_device_id", "phone-1"}}}}},
                        {"token_hashes", {{"h-phone", "phone-1"}}},
                        {"uploads", {{"u-1", {{"upload_id", "u-1"}, {"device_id", "phone-1"}}}}},
                        {"resources", json::object()},
                        {"cleanup_events", json::array()}};
    EXPECT_OK(native_receiver::state::write_receiver_index(database(), index.dump()));
  }

  fs::path folder() const { return dir_ / "space"; }
  fs::path database() const { return native_receiver::state::index_database_path(folder()); }
  // A failed read and an absent index both come back as a null JSON value, not as a test failure.
  json stored() {
    auto text = native_receiver::state::read_backup_space_receiver_index(folder());
    return text && *text ? json::parse(**text) : json();
  }

  // Stays without entries, which is what makes the configured spaces count as stopped.
  BackupSpaceReceiverSessions sessions_;
};

TEST_F(SpaceDeviceRevocationTest, RefusalsInTheOrderOfTheChecksChangeNothing) {
  const std::string unavailable = "The backup folder is unavailable. Connect the original drive or choose another folder.";
  const std::string segment = "URL path segment contains unsupported characters";
  struct Case {
    std::string space_id;
    std::string client;
    std::string error;
  };
  // Several rows are wrong in more than one way, so the expected error shows which check comes
  // first: "nowhere" with "a/b" reports the space, not the client id.
  const Case cases[] = {
      {"nowhere", "a/b", "backup space is not configured"},  // before the folder or the id is looked at
      {" space-1", "phone-1", "backup space is not configured"},  // the id is not trimmed
      {"space-gone", "phone-1", unavailable},
      {"space-1", "", segment},
      {"space-1", "  ", segment},
      {"space-1", "a/b", segment},
  };
  // Taken before the refusals and compared after them, so a partial edit of the index by any row
  // would show.
  const json before = stored();
  for (const Case& c : cases) {
    EXPECT_THAT(revoke_backup_space_device(c.space_id, c.client, sessions_), IsErrorWith(c.error))
        << c.space_id << " / " << c.client;
  }
  EXPECT_EQ(stored(), before);

  // A refusal must not leave an entry for the space in the session map either.
  auto slots = sessions_.slots.lock();
  ASSERT_TRUE(slots);
  EXPECT_TRUE((*slots)->empty());
}

TEST_F(SpaceDeviceRevocationTest, AStoppedSpaceLosesItsPhoneInTheStoredIndexOnly) {
  // The id names no stored device, yet phone-1 is removed: the command drops the phones of the
  // space and keeps "desktop-ui". The reply carries the id that was passed, trimmed from "
  // someone-else " to "someone-else".
  auto first = revoke_backup_space_device("space-1", "  someone-else ", sessions_);
  ASSERT_OK(first);
  EXPECT_EQ(*first, (DeviceRevocation{"space-1", "someone-else", true}));
  const json after = stored();
  EXPECT_EQ(after["devices"], json({{"desktop-ui", {{"client_device_id", "desktop-ui"}}}}));
  EXPECT_EQ(after["token_hashes"], json::object());
  EXPECT_TRUE(after["uploads"].contains("u-1"));  // purged only by a running receiver
  EXPECT_FALSE(fs::exists(native_receiver::state::metadata_dir(folder()) / "devices.json"));

  // The first call already removed the phone, so naming phone-1 itself now succeeds with revoked
  // set to false. Repeating the command is not an error.
  EXPECT_THAT(revoke_backup_space_device("space-1", "phone-1", sessions_),
              IsOkAndHolds(DeviceRevocation{"space-1", "phone-1", false}));

  std::string text;
  // Compared as text, so the order of the keys is fixed along with their values.
  ASSERT_OK(serialize_device_revocation(*first, text));
  EXPECT_EQ(text, R"({"space_id":"space-1","client_device_id":"someone-else","revoked":true})");
}

TEST_F(SpaceDeviceRevocationTest, APoisonedSessionsLockIsReported) {
  sessions_.slots.poison_for_test();
  EXPECT_THAT(revoke_backup_space_device("space-1", "phone-1", sessions_),
              IsErrorWith(std::string("backup space receiver session lock failed")));
  // Both devices are still stored, so the lock failure is reported without the index having been
  // edited.
  EXPECT_EQ(stored()["devices"].size(), 2u);
}

}  // namespace
}  // namespace corvanta::desktop
