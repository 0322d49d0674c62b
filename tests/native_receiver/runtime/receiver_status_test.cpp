/*
 * Checks how the status of a running receiver is gathered from its handle and shared state, and
 * how it is written out as JSON. The fixture fills in a handle by hand; a test puts devices,
 * resources and index figures into the locked state, then takes a snapshot and compares fields.
 * The lock ties these steps together: state() takes it and keeps it across calls, and snapshot()
 * gives it back before reading. A reference got from state() is therefore for use only up to the
 * next snapshot().
 */
#include "native_receiver/runtime/receiver_status.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "support/expected_matchers.h"

namespace corvanta::native_receiver::runtime {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using std::chrono::seconds;

// The name is derived from the id, so device "a" is called "a phone"; an absent last_seen stands
// for a device without a recorded sighting.
state::NativeDevice device(std::string id, std::optional<std::string> last_seen) {
  state::NativeDevice d;
  d.client_device_id = std::move(id);
  d.client_device_name = d.client_device_id + " phone";
  d.last_seen_at = std::move(last_seen);
  return d;
}

state::NativeResource resource(std::string id, std::string status) {
  state::NativeResource r;
  r.resource_id = std::move(id);
  r.upload_id = "u1";
  r.filename = r.resource_id + ".jpg";
  r.status = std::move(status);
  r.size = 100;
  r.received_bytes = 40;
  r.updated_at = "2025-03-01T10:00:00Z";
  return r;
}

class ReceiverStatusTest : public ::testing::Test {
 protected:
  ReceiverStatusTest() {
    RunningReceiver& r = handle_.running.emplace();
    r.receiver_url = "https://127.0.0.1:8765";
    r.control_url = "http://127.0.0.1:40000";
    r.tls_public_key_sha256 = std::string(64, 'a');
    r.backup_root = "/backups/photos";
    r.desktop_name = "office";
    r.backup_space_name = "Photos";
    r.started_at = std::chrono::steady_clock::now() - seconds(5);
    r.state = std::make_shared<state::ReceiverStateCell>();
    r.tls_port = 8765;
  }

  // Locks on first use and reuses the kept guard afterwards, so several calls in one test do not
  // lock twice. The result of lock() is dereferenced unchecked, hence the cell must not be
  // poisoned yet.
  state::NativeReceiverState& state() {
    if (!guard_) guard_.emplace(std::move(*handle_.running->state->lock()));
    return **guard_;
  }
  // The guard has to go first because the snapshot takes the lock itself.
  NativeReceiverStatus snapshot() {
    guard_.reset();
    return snapshot_receiver_status(handle_);
  }

  NativeReceiverHandle handle_;
  // Declared after handle_ and so destroyed before it: the lock is released while the cell it
  // belongs to still exists.
  std::optional<state::ReceiverStateCell::Guard> guard_;
};

TEST_F(ReceiverStatusTest, JsonHas47MembersInOrderWithoutControlUrl) {
  auto text = serialize_receiver_status(snapshot());
  ASSERT_OK(text);
  // ordered_json keeps the members as they were written, where plain json would sort them by key
  // and hide a changed order.
  const auto parsed = nlohmann::ordered_json::parse(*text);
  std::vector<std::string> keys;
  for (const auto& item : parsed.items()) keys.push_back(item.key());
  const std::vector<std::string> expected = {
      "receiver_url", "port", "protocol_version", "tls_public_key_sha256", "uptime_seconds", "backup_root",
      "desktop_name", "backup_space_name", "backup_space_id", "running", "pid", "device_count",
      "device_connected", "device_id", "device_name", "device_info", "device_folder_name",
      "device_last_seen_at", "resource_count", "verified_resource_count", "verified_bytes",
      "pending_resource_count", "uploading_resource_count", "failed_resource_count",
      "audit_failed_resource_count", "received_bytes", "total_bytes", "active_resource_name",
      "active_resource_received_bytes", "active_resource_total_bytes", "active_resource_bytes_per_second",
      "active_resource_started_at", "active_resource_updated_at", "active_resources", "active_upload_id",
      "active_upload_started_at", "active_upload_updated_at", "active_upload_resource_count",
      "active_upload_completed_resource_count", "active_upload_pending_resource_count",
      "active_upload_uploading_resource_count", "active_upload_failed_resource_count",
      "active_upload_audit_failed_resource_count", "active_upload_received_bytes",
      "active_upload_total_bytes", "active_upload_bytes_per_second", "latest_upload_at"};
  EXPECT_THAT(keys, ElementsAreArray(expected));
  // Holds only while no device is added, since names from device() contain a blank.
  EXPECT_THAT(*text, Not(HasSubstr(" ")));
  EXPECT_THAT(*text, Not(HasSubstr("control_url")));
  EXPECT_THAT(*text, HasSubstr(R"("protocol_version":2,)"));
  EXPECT_THAT(*text, HasSubstr(R"("running":true,"pid":null,)"));
  EXPECT_THAT(*text, HasSubstr(R"("active_upload_bytes_per_second":0.0,"latest_upload_at":null})"));
  EXPECT_THAT(*text, HasSubstr(R"("active_upload_id":null,"active_upload_started_at":null,)"
                               R"("active_upload_updated_at":null,"active_upload_resource_count":0,)"));
}

TEST_F(ReceiverStatusTest, DesktopSessionAloneIsNoDevice) {
  // The stored id is padded with blanks, and the entry still counts as the Desktop session rather
  // than a phone.
  state().devices["desktop-ui"] = device(" desktop-ui ", "2025-03-01T10:00:00Z");
  const auto status = snapshot();
  EXPECT_EQ(status.device_count, 0u);
  EXPECT_FALSE(status.device_id);
  EXPECT_FALSE(status.device_connected);
}

TEST_F(ReceiverStatusTest, LatestSeenPhoneIsChosenAndConnectedWithin120Seconds) {
  auto& s = state();
  s.devices["a"] = device("a", "2025-03-02T09:00:00Z");
  s.devices["b"] = device("b", "2025-03-01T10:00:00Z");
  s.devices["c"] = device("c", std::nullopt);
  // Has the latest sighting of all, yet is neither counted nor chosen, so the count is 3 and "a"
  // wins.
  s.devices["desktop-ui"] = device("desktop-ui", "2025-04-01T00:00:00Z");
  const auto now = std::chrono::steady_clock::now();
  for (auto [age, connected] : {std::pair{seconds(119), true}, {seconds(120), true}, {seconds(121), false}}) {
    s.presence["a"] = now - age;
    NativeReceiverStatus status;
    // Filling directly with the same now that the ages were taken from makes the bound exact: 120
    // seconds still counts as connected, 121 does not.
    fill_status_from_state(status, s, now);
    EXPECT_EQ(status.device_count, 3u);
    EXPECT_EQ(status.device_id, "a");
    EXPECT_EQ(status.device_name, "a phone");
    EXPECT_EQ(status.device_connected, connected) << age.count();
  }
}

TEST_F(ReceiverStatusTest, BlankDeviceIdFallsBackToItsKey) {
  state().devices["phone-key"] = device("  ", std::nullopt);
  EXPECT_EQ(snapshot().device_id, "phone-key");
}

TEST_F(ReceiverStatusTest, PoisonedLockKeepsHandleFieldsAndZeroesFigures) {
  state().devices["a"] = device("a", "2025-03-02T09:00:00Z");
  state().library_index.totals.resource_count = 7;
  guard_.reset();
  handle_.running->state->poison_for_test();
  // The handle's own fields need no lock, so they survive; the device and the count of 7 set above
  // live behind it and come out as zero.
  const auto status = snapshot();
  EXPECT_EQ(status.receiver_url, "https://127.0.0.1:8765");
  EXPECT_EQ(status.port, 8765);
  EXPECT_EQ(status.backup_space_name, "Photos");
  EXPECT_EQ(status.control_url, "http://127.0.0.1:40000");
  EXPECT_GE(status.uptime_seconds, 5u);
  EXPECT_EQ(status.device_count, 0u);
  EXPECT_EQ(status.resource_count, 0u);
}

TEST_F(ReceiverStatusTest, ActiveUploadListsTwelveInIndexOrderAndTotalsRate) {
  auto& s = state();
  auto& index = s.library_index;
  index.active_upload_id = "u1";
  for (int i = 0; i < 20; ++i) {
    const std::string id = fmt::format("r{:02}", i);
    s.resources[id] = resource(id, i < 5 ? "uploading" : "verified");
    index.upload_resources["u1"].insert(state::LibrarySortKey{
        static_cast<std::uint8_t>(i < 5 ? 0 : 3), "2025-03-01T10:00:00Z", id});
  }
  // Indexed under rank 0 but absent from resources. It must be skipped without using up one of the
  // twelve places, otherwise the list would have 11 entries and end at r10.
  index.upload_resources["u1"].insert(state::LibrarySortKey{0, "2025-03-01T10:00:00Z", "r-missing"});
  index.unfinished_resources.insert({"2025-03-01T11:00:00Z", "r-missing"});
  index.unfinished_resources.insert({"2025-03-01T10:00:00Z", "r03"});
  index.totals.bytes_per_second = 250.5;
  index.upload_statistics["u1"].resource_count = 20;
  // Matches 20 resources of 40 bytes each; the twelve that are listed would give only 480.
  index.upload_statistics["u1"].capped_received_bytes = 800;

  const auto status = snapshot();
  ASSERT_EQ(status.active_resources.size(), 12u);
  EXPECT_EQ(status.active_resources[0].resource_id, "r00");
  EXPECT_EQ(status.active_resources[4].status, "uploading");
  EXPECT_EQ(status.active_resources[11].resource_id, "r11");
  EXPECT_EQ(status.active_resource_name, "r03.jpg");
  EXPECT_EQ(status.active_resource_received_bytes, 40u);
  EXPECT_EQ(status.active_resource_bytes_per_second, 250.5);
  EXPECT_EQ(status.active_upload_resource_count, 20u);
  EXPECT_EQ(status.active_upload_received_bytes, 800u);
}

}  // namespace
}  // namespace corvanta::native_receiver::runtime
