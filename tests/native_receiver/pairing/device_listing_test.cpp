/*
 * Checks the JSON that describes paired devices to a client. One test pins the complete text of a
 * listing; the other builds a single entry from uploads and resources, where ownership runs from
 * resource to upload to device. Counts and sizes are derived from those tables at the time of the
 * call.
 */
#include "native_receiver/pairing/device_listing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_records.h"

namespace corvanta::native_receiver::pairing {
namespace {

state::NativeResource resource(std::string id, std::string upload_id, std::string status,
                               std::uint64_t size) {
  state::NativeResource r;
  r.resource_id = std::move(id);
  r.upload_id = std::move(upload_id);
  r.status = std::move(status);
  r.size = size;
  return r;
}

TEST(DeviceListingTest, DesktopSessionAloneListsWithZeroCounts) {
  state::NativeReceiverState receiver;
  receiver.devices["desktop-ui"] =
      device_record("desktop-ui", "Corvanta Desktop UI", "2024-06-01T00:00:00Z");
  const auto listing = list_devices(receiver);
  ASSERT_EQ(listing["devices"].size(), 1u);
  // The keys appear in alphabetical order because nlohmann::json keeps objects in a sorted map.
  // Unset values show as null and the counts as 0, so a client finds the same keys for a device
  // without uploads.
  EXPECT_EQ(listing.dump(),
            R"({"devices":[{"client_device_id":"desktop-ui","client_device_name":"Corvanta Desktop UI",)"
            R"("device_info":null,"last_seen_at":null,"paired_at":"2024-06-01T00:00:00Z",)"
            R"("resource_count":0,"storage_layout":"backup_space_root_by_media_date",)"
            R"("storage_path_pattern":"YYYY/MM","upload_count":0,"verified_bytes":0,)"
            R"("verified_resource_count":0}]})");
}

TEST(DeviceListingTest, CountsResourcesOfTheDevicesOwnUploadsOnly) {
  state::NativeReceiverState receiver;
  receiver.archive_rule = "flat";
  // The reference is bound to the entry in the map, so the fields set below change the stored
  // device and not a copy.
  state::NativeDevice& phone = receiver.devices["phone"] =
      device_record("phone", "Anna", "2024-06-01T00:00:00Z");
  phone.device_info = nlohmann::json{{"model", "iPhone"}};
  phone.last_seen_at = "2024-06-02T00:00:00Z";
  phone.directory_grant.emplace().root = "/somewhere";
  receiver.uploads["up-1"] = upload_record("up-1", "phone");
  receiver.uploads["up-2"] = upload_record("up-2", "phone");
  receiver.uploads["up-x"] = upload_record("up-x", "PHONE");
  receiver.resources["a"] = resource("a", "up-1", "pending", 5);
  receiver.resources["b"] = resource("b", "up-1", "failed", 7);
  receiver.resources["c"] = resource("c", "up-2", "verified", 100);
  receiver.resources["d"] = resource("d", "up-2", "verified", 20);
  receiver.resources["e"] = resource("e", "up-x", "verified", 1000);  // another device's

  const auto entry = build_device_listing_entry(receiver, receiver.devices["phone"]);
  EXPECT_EQ(entry["upload_count"], 2);
  // a, b, c and d arrive through up-1 and up-2, which makes 4. Only c and d are verified, giving
  // 100 + 20 = 120 bytes; e hangs on an upload of "PHONE", a different id because case counts.
  EXPECT_EQ(entry["resource_count"], 4);
  EXPECT_EQ(entry["verified_resource_count"], 2);
  EXPECT_EQ(entry["verified_bytes"], 120);
  EXPECT_EQ(entry["storage_path_pattern"], ".");
  EXPECT_EQ(entry["last_seen_at"], "2024-06-02T00:00:00Z");
  EXPECT_EQ(entry["device_info"], (nlohmann::json{{"model", "iPhone"}}));
  // The grant was filled in above and holds a local path, which must not reach the listing. The
  // size check below also catches a new key that slips in unnoticed.
  EXPECT_FALSE(entry.contains("directory_grant"));
  EXPECT_EQ(entry.size(), 11u);
}

}  // namespace
}  // namespace corvanta::native_receiver::pairing
