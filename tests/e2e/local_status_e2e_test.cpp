// The local status of a space whose real receiver takes a phone's upload over TLS:
// the live figures replace the index's while the upload is half sent. Binds port
// 8765: runs under "receiver_port_range".
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/backup_space_receiver_sessions.h"
#include "desktop/desktop_fixture.h"
#include "desktop/desktop_states.h"
#include "desktop/settings_file.h"
#include "space_status/backup_space_local_status.h"
#include "e2e/e2e_client.h"
#include "support/run_command.h"
#include "support/scoped_env_var.h"

namespace corvanta::e2e {
namespace {

using nlohmann::json;

// The fixture's states_ is shared by the receiver start, by live() and by status_record(), so the
// live snapshot and the collected status describe the same running receiver. settings_ is the copy
// given to the status collector; the test also writes it to disk for the receiver.
class LocalStatusE2eTest : public desktop::DesktopFixture {
 protected:
  // The environment override lasts as long as the fixture, so paths resolved through XDG_DATA_HOME
  // land in the temporary folder.
  LocalStatusE2eTest() : data_("XDG_DATA_HOME", (dir_ / "data").c_str()) {
    states_.sessions = std::make_shared<desktop::BackupSpaceReceiverSessions>();
    states_.session = std::make_shared<desktop::ReceiverSession>();
    states_.tray = std::make_shared<desktop::TrayReceiverRuntime>();
    // A fixed loopback address keeps the receiver's address independent of the network interfaces
    // of the machine.
    states_.local_address = []() -> std::expected<std::string, std::string> { return std::string("127.0.0.1"); };
  }
  // Stopping in the destructor body matters: states_ and the environment override are members and
  // still exist here, while they are gone once the body has ended.
  ~LocalStatusE2eTest() override { desktop::stop_all_receivers(states_); }

  // Goes through the serialized text and back, so the test checks the key names a consumer sees.
  // The result is null JSON unless collection succeeds with exactly one status.
  json status_record() {
    auto statuses = space_status::collect_backup_space_local_statuses(settings_, *states_.sessions);
    EXPECT_TRUE(statuses.has_value()) << statuses.error();
    if (!statuses || statuses->size() != 1) return json();
    return json::parse(*space_status::serialize_backup_space_local_status(statuses->front()));
  }
  // Copies the figures while the slots are locked and releases the lock on return. at() throws if
  // the receiver of "space" is not in the snapshot.
  native_receiver::runtime::NativeReceiverStatus live() {
    auto slots = states_.sessions->slots.lock();
    return desktop::snapshot_running_receivers(**slots).at("space");
  }

  desktop::DesktopStates states_;
  desktop::DesktopSettings settings_;
  testing::ScopedEnvVar data_;
};

// Every key but those a running receiver always sets.
json without_receiver_fields(json record) {
  // The record comes in by value, so the caller's copy keeps its keys. Erasing a key that is
  // absent does nothing, which lets the same function strip an offline record.
  for (const char* key : {"device_connected", "receiver_url", "receiver_port", "receiver_uptime_seconds",
                          "receiver_running", "backup_volume_available_bytes", "receiver_log_lines"}) {
    record.erase(key);
  }
  return record;
}

TEST_F(LocalStatusE2eTest, AHalfSentUploadShowsTheReceiversFigures) {
  const auto space = dir_ / "space";
  std::filesystem::create_directories(space);
  settings_ = desktop::default_desktop_settings();
  settings_.backup_spaces.push_back(desktop::BackupSpace{"space", "Space", space.native(), std::nullopt, "1", "1"});
  // The start below is given a space id but no settings, so the file has to be on disk first.
  ASSERT_TRUE(desktop::write_desktop_settings(settings_));
  auto started = desktop::ensure_backup_space_receiver_session("space", *states_.sessions, *states_.session,
                                                               *states_.tray, std::nullopt, states_.local_address);
  ASSERT_TRUE(started.has_value()) << started.error();
  const std::string url = "https://127.0.0.1:8765";

  // A receiver that reports nothing yet changes only its own fields.
  ASSERT_EQ(live().resource_count, 0u);
  // Both counts must be zero here, or the comparison with the offline record below would differ
  // for a good reason.
  ASSERT_EQ(live().device_count, 0u);
  const json idle = status_record();
  EXPECT_EQ(idle["receiver_running"], true);
  EXPECT_EQ(idle["receiver_port"], 8765);
  // Passing nullptr computes the status without a receiver, which gives the baseline for the idle
  // record.
  auto offline = space_status::compute_backup_space_local_status(settings_.backup_spaces.front(), nullptr);
  ASSERT_TRUE(offline.has_value()) << offline.error();
  EXPECT_EQ(without_receiver_fields(idle),
            without_receiver_fields(json::parse(*space_status::serialize_backup_space_local_status(*offline))));

  // The token is copied out within one expression, so the lock on the session fields is released
  // before the request is sent.
  const std::string desktop_token = *(*states_.session->fields.lock())->desktop_token;
  const std::string code = curl_json("GET", url + "/api/v1/pairing", desktop_token)["pairing_code"];
  json paired = curl_json("POST", url + "/api/v1/pair", "",
                          json{{"client_device_id", "phone-1"}, {"client_device_name", "Phone"}, {"pairing_code", code}}
                              .dump());
  // Pairing is sent without a token and yields the phone's own, which the manifest and the chunk
  // upload then carry.
  const std::string token = paired.value("auth_token", "");
  ASSERT_FALSE(token.empty()) << paired.dump();
  const std::string content(4096, 'x');
  testing::write_file(dir_ / "first", content.substr(0, 2048));
  testing::write_file(dir_ / "whole", content);
  // sha256sum prints 64 hex digits before the file name, so the cut leaves the bare digest of the
  // whole content, not of the half that is sent.
  const std::string sha = testing::run_command(fmt::format("sha256sum '{}'", (dir_ / "whole").native())).substr(0, 64);
  json upload = curl_json("POST", url + "/api/v1/manifest", token,
                          json{{"device_id", "phone-1"},
                               {"resources", json::array({{{"resource_id", "r1"}, {"asset_id", "a1"},
                                                           {"resource_type", "photo"}, {"filename", "IMG_1.JPG"},
                                                           {"media_type", "image/jpeg"}, {"size", content.size()},
                                                           {"sha256", sha}, {"captured_at", "2026-01-02T03:04:05Z"}}})}}
                              .dump());
  const std::string upload_id = upload.value("upload_id", "");
  ASSERT_FALSE(upload_id.empty()) << upload.dump();
  // Sends bytes 0 to 2047 of the 4096 announced in the manifest and then stops, which leaves the
  // upload active. The output is ignored here; the figures below show whether the chunk arrived.
  testing::run_command(fmt::format(
      "curl -k -s -m 30 -X PUT -H 'Authorization: Bearer {}' -H 'Content-Type: application/octet-stream' "
      "--data-binary '@{}' '{}/api/v1/uploads/{}/resources/r1/chunk?offset=0'",
      token, (dir_ / "first").native(), url, upload_id));

  const json record = status_record();
  // No request is sending data any more, so this snapshot and the record taken just before it can
  // be compared field by field.
  const native_receiver::runtime::NativeReceiverStatus receiver = live();
  EXPECT_EQ(record["device_count"], 1);
  EXPECT_EQ(record["device_id"], "phone-1");
  EXPECT_EQ(record["device_name"], "Phone");
  EXPECT_EQ(record["resource_count"], 1);
  EXPECT_EQ(record["received_bytes"], 2048);
  EXPECT_EQ(record["total_bytes"], 4096);
  EXPECT_EQ(record["active_upload_id"], upload_id);
  EXPECT_EQ(record["active_upload_received_bytes"], receiver.active_upload_received_bytes);
  EXPECT_EQ(record["active_upload_total_bytes"], 4096);
  // The time of the last chunk cannot be known in advance, so the receiver's own snapshot supplies
  // the expected value.
  EXPECT_EQ(record["active_upload_updated_at"], receiver.active_upload_updated_at.value_or(""));
  ASSERT_EQ(record["active_resources"].size(), 1u);
  EXPECT_EQ(record["active_resources"][0]["resource_id"], "r1");
  EXPECT_EQ(record["active_resources"][0]["received_bytes"], 2048);
  EXPECT_EQ(record["receiver_running"], true);
}

}  // namespace
}  // namespace corvanta::e2e
