// Which entries count as phones in each device table, and what a purge of a set
// of devices removes and keeps.
#include "native_receiver/pairing/device_purge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "native_receiver/pairing/phone_selection.h"
#include "native_receiver/state/library_index.h"
#include "test_records.h"

namespace corvanta::native_receiver::pairing {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// The three tests for "is this the desktop" differ on purpose. Device records are judged by their
// client_device_id after trimming, with case respected; token values must match exactly; replay
// keys ignore case but are not trimmed. Using one rule for all three would change which entries
// count as phones.
TEST(PhoneSelectionTest, EachTableHasItsOwnDesktopTest) {
  std::map<std::string, state::NativeDevice> devices{{"a", device_record(" desktop-ui ")},
                                                     {"b", device_record("Desktop-UI")},
                                                     {"c", device_record("phone-1")}};
  // The results are ids from the records, not the map keys a, b and c.
  EXPECT_THAT(collect_phone_device_ids(devices), ElementsAre("Desktop-UI", "phone-1"));

  std::map<std::string, std::string> tokens{{"h1", "desktop-ui"}, {"h2", " desktop-ui "}, {"h3", "phone-1"}};
  EXPECT_THAT(collect_phone_token_entries(tokens),
              ElementsAre(std::pair<std::string, std::string>("h2", " desktop-ui "),
                          std::pair<std::string, std::string>("h3", "phone-1")));

  EXPECT_FALSE(is_phone_replay_key("DESKTOP-UI"));
  EXPECT_FALSE(is_phone_replay_key("desktop-ui"));
  EXPECT_TRUE(is_phone_replay_key(" desktop-ui"));
}

// The id that counts is the client_device_id field, trimmed; if it is missing, blank or not a
// string, the key is used, trimmed as well. An entry is dropped when that id is exactly
// desktop-ui, so "Desktop-UI" stays a phone.
TEST(PhoneSelectionTest, StoredDeviceEntriesByTheirEffectiveId) {
  struct Case {
    std::string key;
    json value;
    bool phone;
  };
  const Case cases[] = {
      {"desktop-ui", json::object(), false},                                 // no field: the key
      {"phone-1", {{"client_device_id", "desktop-ui"}}, false},              // the field wins
      {"phone-1", {{"client_device_id", "  desktop-ui\t"}}, false},          // trimmed
      {"desktop-ui", {{"client_device_id", "   "}}, false},                  // blank field: the key
      {" desktop-ui ", {{"client_device_id", 7}}, false},                    // not a text: the key, trimmed
      {"desktop-ui", {{"client_device_id", "phone-1"}}, true},
      {"phone-1", json::object(), true},
      {"Desktop-UI", json::object(), true},
      {"x", json("not an object"), true},
  };
  for (const Case& c : cases) {
    // The key and value are printed on failure because the rows run through one shared assertion.
    EXPECT_EQ(keep_phone_device_entry(c.key, c.value).has_value(), c.phone) << c.key << " " << c.value;
  }
}

// A kept entry is returned as its hash. Values that are not strings are dropped, and a padded
// desktop id is dropped too unless the list of removed devices contains exactly that text.
TEST(PhoneSelectionTest, StoredTokenEntriesByTheirValue) {
  const std::vector<std::string> removed{" desktop-ui "};
  EXPECT_FALSE(keep_phone_token_entry(removed, "h", "desktop-ui"));
  EXPECT_FALSE(keep_phone_token_entry(removed, "h", 42));
  EXPECT_FALSE(keep_phone_token_entry({}, "h", " desktop-ui "));
  EXPECT_EQ(keep_phone_token_entry(removed, "h", " desktop-ui "), "h");  // names a removed device
  EXPECT_EQ(keep_phone_token_entry({}, "h", "phone-1"), "h");
}

// The error text matters as much as the status here: the purge tells a failed audit of a filed
// resource from a failed transfer by it.
state::NativeResource resource(std::string id, std::string upload_id, std::string status,
                               std::optional<std::string> error = std::nullopt) {
  state::NativeResource r;
  r.resource_id = std::move(id);
  r.upload_id = std::move(upload_id);
  r.status = std::move(status);
  r.error = std::move(error);
  r.size = 10;
  return r;
}

// Verified resources stay, and so do failed ones whose error is one of the four audit messages. Of
// the 12 resources, 6 are removed. u-pending loses its three resources and goes; u-empty had none
// and goes too; u-mixed is still named by "verified" and u-filed by the audit failures, so both
// stay. "Verified" with a capital is not the verified status.
TEST(DevicePurgeTest, TakesUnfiledResourcesAndTheUploadsNothingNamesAnyMore) {
  state::NativeReceiverState s;
  s.uploads = {{"u-mixed", upload_record("u-mixed", "phone-1")},
               {"u-pending", upload_record("u-pending", "phone-1")},
               {"u-filed", upload_record("u-filed", "phone-1")},
               {"u-empty", upload_record("u-empty", "phone-1")},
               {"u-other", upload_record("u-other", "phone-2")}};
  const std::vector<state::NativeResource> all = {
      resource("verified", "u-mixed", "verified"),
      resource("audit-missing", "u-filed", "failed", "final file is missing"),
      resource("audit-unavailable", "u-filed", "failed", "backup space is unavailable"),
      resource("audit-outside", "u-filed", "failed", "resource is outside the backup space"),
      resource("audit-failed", "u-filed", "failed", "resource audit failed"),
      resource("mismatch", "u-mixed", "failed", "sha256 mismatch"),
      resource("pending", "u-pending", "pending"),
      resource("uploading", "u-pending", "uploading"),
      resource("verifying", "u-mixed", "verifying"),
      resource("committing", "u-mixed", "committing"),
      resource("Verified-case", "u-pending", "Verified"),
      resource("other-phone", "u-other", "pending"),
  };
  for (const auto& r : all) s.resources[r.resource_id] = r;
  // The purge adjusts this index as it removes resources, so the index has to match the tables
  // beforehand; starting from an empty one would make the totals wrong.
  state::rebuild_library_index(s.library_index, s.resources, s.uploads, s.cleanup_events);

  PurgedDeviceRecords purged = purge_device_records(s, {"phone-1"});

  std::vector<std::string> removed_ids;
  for (const auto& r : purged.resources) removed_ids.push_back(r.resource_id);
  EXPECT_THAT(removed_ids, UnorderedElementsAre("mismatch", "pending", "uploading", "verifying", "committing",
                                                "Verified-case"));
  std::vector<std::string> removed_uploads;
  for (const auto& u : purged.uploads) removed_uploads.push_back(u.upload_id);
  EXPECT_THAT(removed_uploads, UnorderedElementsAre("u-pending", "u-empty"));
  EXPECT_TRUE(s.uploads.contains("u-mixed"));
  EXPECT_TRUE(s.uploads.contains("u-filed"));
  EXPECT_TRUE(s.resources.contains("audit-missing"));
  EXPECT_TRUE(s.resources.contains("other-phone"));

  // The index was kept current resource by resource.
  state::ReceiverLibraryIndex rebuilt;
  // A second index built from the remaining tables gives the expected totals, so an adjustment
  // missed during the purge shows up as a difference.
  state::rebuild_library_index(rebuilt, s.resources, s.uploads, s.cleanup_events);
  EXPECT_EQ(s.library_index.totals, rebuilt.totals);
  EXPECT_EQ(s.library_index.totals.audit_failed_count, 4u);
}

// Device ids are compared with their case, so "PHONE-1" does not select the upload of "phone-1".
// Both sets run against the same state, which must still hold its resource afterwards.
TEST(DevicePurgeTest, AnEmptySetOrAnUnknownDeviceTakesNothing) {
  state::NativeReceiverState s;
  s.uploads = {{"u", upload_record("u", "phone-1")}};
  s.resources["r"] = resource("r", "u", "pending");
  for (const std::set<std::string>& ids : {std::set<std::string>{}, std::set<std::string>{"PHONE-1"}}) {
    PurgedDeviceRecords purged = purge_device_records(s, ids);
    EXPECT_TRUE(purged.resources.empty());
    EXPECT_TRUE(purged.uploads.empty());
  }
  EXPECT_EQ(s.resources.size(), 1u);
}

}  // namespace
}  // namespace corvanta::native_receiver::pairing
