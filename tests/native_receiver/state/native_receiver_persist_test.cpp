/*
 * Checks how a receiver's saved state is written to JSON and read back. The sample builders feed
 * two writers, one giving compact text in declaration order and one a JSON value with sorted keys,
 * and the reader must return an equal state from either, and also from an array that holds the
 * values by position. Beyond these round trips the tests pin error texts, which fields may be
 * missing, and what happens to bytes that are not UTF-8. The array helper depends on the typed
 * text, because that form keeps the declaration order its positions stand for.
 */
#include "native_receiver/state/native_receiver_persist.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/expected_matchers.h"

namespace corvanta::native_receiver::state {
namespace {

using ::testing::HasSubstr;

// The same folder identity is used twice, in the grant itself and in its one creation record.
DirectoryGrant sample_grant() {
  DirectoryIdentity folder{2049, 1234, 1700000000, 999999999};
  DirectoryCreation creation{{"Photos", "2024"}, "05", ".staging-05", {2049, 1300, 1700000100, 5}, folder};
  return DirectoryGrant{"/media/phone/Photos", folder, {creation}};
}

// Longitude stays unset beside a set latitude, so a null and a number are both written. The
// summaries mix an object with a bare string, since that list must carry JSON of different shapes
// unchanged.
NativeCleanupEvent sample_event() {
  NativeCleanupEvent e;
  e.cleanup_event_id = "cleanup-1";
  e.upload_id = "upload-1";
  e.asset_id = "asset-1";
  e.device_id = "phone-1";
  e.device_name = "Phone";
  e.resource_ids = {"res-1", "res-2"};
  e.resource_count = 2;
  e.total_bytes = 300;
  e.media_types = {"image/heic"};
  e.resource_summaries = {nlohmann::json{{"extension", "heic"}, {"size", 100}}, nlohmann::json("odd")};
  e.location_latitude = -12.25;
  e.album_titles = {"A"};
  e.hidden = true;
  e.audited_at = "";
  e.deleted_at = "2024-05-03";
  e.reported_at = "2024-05-03T00:00:00Z";
  return e;
}

// One device has a grant and one has none, which takes the writers through both the present and
// the left-out directory_grant key. The resource sets four fields, so the rest travel with their
// defaults.
NativeReceiverPersist sample_state() {
  NativeReceiverPersist s;
  s.receiver_id = "receiver-0123";
  s.devices["phone-1"] = NativeDevice{"phone-1", "Phone", nlohmann::json{{"model", "iPhone"}}, std::nullopt,
                                      {"Old Phone"}, "2024-05-01T00:00:00Z", "2024-05-02T00:00:00Z", sample_grant()};
  s.devices["desktop-ui"] = NativeDevice{"desktop-ui", "Corvanta Desktop UI", std::nullopt, std::nullopt, {},
                                         "2024-05-01T00:00:00Z", "2024-05-01T00:00:00Z", std::nullopt};
  s.token_hashes[std::string(64, 'f')] = "phone-1";
  s.uploads["upload-1"] = NativeUpload{"upload-1", "phone-1", "Phone", std::nullopt, std::nullopt, "2024-05-01T00:00:00Z"};
  NativeResource r;
  r.resource_id = "res-1";
  r.upload_id = "upload-1";
  r.status = "verified";
  r.final_path = "/b/2024/05/x.heic";
  s.resources["res-1"] = r;
  s.cleanup_events = {sample_event()};
  return s;
}

std::expected<NativeDevice, std::string> read_device(std::string_view text) {
  return read_json_text(text, deserialize_native_device);
}
std::expected<NativeCleanupEvent, std::string> read_event(std::string_view text) {
  return read_json_text(text, deserialize_native_cleanup_event);
}

// The array form of a typed text: its first `keep` values in declaration order.
std::string as_array(const std::string& typed, std::size_t keep) {
  // Plain nlohmann::json would sort the keys and put values in the wrong positions. With keep 2,
  // {"b":1,"a":2,"c":3} becomes [1,2]; a keep above the number of keys takes them all.
  auto ordered = nlohmann::ordered_json::parse(typed);
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (auto& [key, value] : ordered.items()) {
    if (array.size() < keep) array.push_back(value);
  }
  return array.dump();
}

TEST(NativeReceiverPersistTest, RoundTripsInBothFormsAndKeyOrders) {
  NativeReceiverPersist state = sample_state();
  auto text = native_receiver_persist_to_json(state);
  ASSERT_OK(text);
  EXPECT_THAT(*text, ::testing::StartsWith(R"({"receiver_id":"receiver-0123","devices":{)"));
  EXPECT_EQ(text->find('\n'), std::string::npos);
  // Parsing into ordered_json keeps the keys as the text has them, so this shows the order that
  // was written and not a sorted one.
  auto order = [](const std::string& t) {
    std::vector<std::string> keys;
    auto parsed = nlohmann::ordered_json::parse(t);
    for (auto& [key, value] : parsed.items()) keys.push_back(key);
    return keys;
  };
  EXPECT_THAT(order(*text), ::testing::ElementsAre("receiver_id", "devices", "token_hashes", "uploads",
                                                   "resources", "cleanup_events"));
  EXPECT_THAT(deserialize_native_receiver_persist(*text), IsOkAndHolds(state));
  EXPECT_THAT(deserialize_native_receiver_persist(as_array(*text, 6)), IsOkAndHolds(state));

  auto value = native_receiver_persist_to_value(state);
  ASSERT_OK(value);
  EXPECT_THAT(order(value->dump()), ::testing::ElementsAre("cleanup_events", "devices", "receiver_id",
                                                           "resources", "token_hashes", "uploads"));
  // dump(2) adds line breaks and indents, which the reader has to skip, and the sorted keys show
  // that it does not rely on key order.
  EXPECT_THAT(deserialize_native_receiver_persist(value->dump(2)), IsOkAndHolds(state));

  // Every nested record alone, typed and as an array.
  std::string grant;
  ASSERT_OK(serialize_directory_grant(sample_grant(), grant));
  EXPECT_THAT(read_json_text(grant, deserialize_directory_grant), IsOkAndHolds(sample_grant()));
  EXPECT_THAT(read_json_text(as_array(grant, 3), deserialize_directory_grant), IsOkAndHolds(sample_grant()));
  std::string event;
  ASSERT_OK(serialize_native_cleanup_event(sample_event(), event));
  EXPECT_THAT(read_event(as_array(event, 19)), IsOkAndHolds(sample_event()));
}

TEST(NativeReceiverPersistTest, EmptyStatesAndStateErrors) {
  // An empty object and an empty array both give the default state, so no top-level field is
  // required.
  for (std::string_view empty : {"{}", "[]", " \n{}\r\n"}) {
    EXPECT_THAT(deserialize_native_receiver_persist(empty), IsOkAndHolds(NativeReceiverPersist{})) << empty;
  }
  struct Case {
    std::string_view text, error;
  };
  for (const Case& c : {
           Case{"null", "invalid type: null, expected struct NativeReceiverPersist"},
           Case{R"({"receiver_id":"a","receiver_id":"b"})", "duplicate field `receiver_id`"},
           Case{R"({} {})", "trailing characters"},
           Case{R"({"devices":{"p":{"client_device_id":"p","client_device_name":"n"}}})", "missing field `paired_at`"},
           Case{R"({"cleanup_events":[{"resource_count":-1}]})", "invalid value: integer `-1`, expected u64"},
           Case{R"({"token_hashes":{"h":1}})", "invalid type: integer `1`, expected a string"},
       }) {
    EXPECT_THAT(deserialize_native_receiver_persist(c.text), IsErrorWith(HasSubstr(c.error))) << c.text;
  }
  // A repeated map key is not an error like a repeated field: the later entry replaces the earlier
  // one. The unknown top-level key is skipped.
  auto repeated = deserialize_native_receiver_persist(
      R"({"devices":{"p":["p","first",null,null,[],"t","t"],"p":["p","second",null,null,[],"t","t"]},"later":{}})");
  ASSERT_OK(repeated);
  EXPECT_EQ(repeated->devices.at("p").client_device_name, "second");
}

TEST(NativeDeviceTest, DefaultsArrayLengthsAndGrantPresence) {
  // Three fields are enough in the object form; the unknown key x is ignored and the rest fall
  // back to unset or an empty list.
  auto minimal = read_device(R"({"client_device_id":"p","client_device_name":"n","paired_at":"t","x":[1]})");
  ASSERT_OK(minimal);
  EXPECT_EQ(*minimal, (NativeDevice{"p", "n", std::nullopt, std::nullopt, {}, "t", std::nullopt, std::nullopt}));
  std::string text;
  ASSERT_OK(serialize_native_device(*minimal, text));
  EXPECT_EQ(text, R"({"client_device_id":"p","client_device_name":"n","device_info":null,)"
                  R"("device_folder_name":null,"previous_device_names":[],"paired_at":"t","last_seen_at":null})");
  // An unset grant leaves its key out in both forms, where the other unset fields are written as
  // null. An explicit null still reads as unset.
  EXPECT_FALSE(native_device_to_value(*minimal)->contains("directory_grant"));
  EXPECT_THAT(read_device(R"({"client_device_id":"p","client_device_name":"n","paired_at":"t","directory_grant":null})"),
              IsOkAndHolds(*minimal));

  // In an array the seventh value, last_seen_at, must be there even if null, though an object may
  // omit it. The grant alone may be left off the end: six values fail at index 6, seven pass, and
  // nine leave one over.
  EXPECT_THAT(read_device(R"(["p","n",null,null,[],"t"])"),
              IsErrorWith(HasSubstr("invalid length 6, expected struct NativeDevice with 8 elements")));
  EXPECT_THAT(read_device(R"(["p","n",null,null,[],"t",null])"), IsOkAndHolds(*minimal));
  EXPECT_THAT(read_device(R"(["p","n",null,null,[],"t",null,null,1])"), IsErrorWith(HasSubstr("trailing characters")));
  EXPECT_THAT(read_device("5"), IsErrorWith(HasSubstr("invalid type: integer `5`, expected struct NativeDevice")));
}

TEST(NativeCleanupEventTest, ArrayNeedsAllRequiredPositions) {
  std::string text;
  ASSERT_OK(serialize_native_cleanup_event(sample_event(), text));
  // The reported length is the index of the first missing value that has no default. Keeping 11
  // leaves out positions 11 to 15, which can default, so reading fails at 16; keeping 10 fails at
  // position 10 itself.
  for (auto [keep, position] : {std::pair{11, 16}, std::pair{16, 16}, std::pair{10, 10}}) {
    EXPECT_THAT(read_event(as_array(text, keep)),
                IsErrorWith(HasSubstr(fmt::format("invalid length {}, expected struct NativeCleanupEvent with 19 elements",
                                                  position))))
        << keep;
  }
  auto value = nlohmann::json::parse(text);
  // An integer is accepted where a float is expected, but 1.5 is refused as a count. The count
  // must be valid again before the latitude can be checked, since one bad field fails the whole
  // read.
  value["location_latitude"] = 37;
  value["resource_count"] = 1.5;
  EXPECT_THAT(read_event(value.dump()), IsErrorWith(HasSubstr("expected u64")));
  value["resource_count"] = 2;
  EXPECT_EQ(read_event(value.dump())->location_latitude, 37.0);

  NativeCleanupEvent event = sample_event();
  // JSON has no infinity, so it is written as null and comes back as an unset longitude.
  event.location_longitude = std::numeric_limits<double>::infinity();
  text.clear();
  ASSERT_OK(serialize_native_cleanup_event(event, text));
  EXPECT_EQ(read_event(text)->location_longitude, std::nullopt);
}

TEST(NativeReceiverPersistTest, GrantRootThatIsNotUtf8StopsTheWriters) {
  NativeReceiverPersist state = sample_state();
  // The byte FF cannot occur in UTF-8. Replacing it would change which path the root names; both
  // writers fail instead.
  state.devices["phone-1"].directory_grant->root = "/media/\xFF";
  EXPECT_THAT(native_receiver_persist_to_json(state), IsErrorWith("path contains invalid UTF-8 characters"));
  EXPECT_THAT(native_receiver_persist_to_value(state), IsErrorWith("path contains invalid UTF-8 characters"));
  // A failed write must leave the caller's buffer as it was, with no half-written device in it.
  std::string out = "kept";
  EXPECT_FALSE(serialize_native_device(state.devices["phone-1"], out).has_value());
  EXPECT_EQ(out, "kept");
  // Other texts that are not UTF-8 (file names are bytes) are written lossily.
  state = sample_state();
  state.resources["res-1"].final_path = "/b/\xFFx.jpg";
  auto text = native_receiver_persist_to_json(state);
  ASSERT_OK(text);
  // EF BF BD is the UTF-8 spelling of U+FFFD, the replacement character, here standing for the one
  // bad byte.
  EXPECT_THAT(*text, HasSubstr("/b/\xEF\xBF\xBDx.jpg"));
  EXPECT_THAT(native_receiver_persist_to_value(state)->dump(), HasSubstr("/b/\xEF\xBF\xBDx.jpg"));
}

TEST(NativeReceiverPersistTest, DeepDeviceInfoHitsTheNestingLimit) {
  std::string deep = std::string(126, '[') + std::string(126, ']');
  std::string state = R"({"devices":{"p":{"client_device_id":"p","client_device_name":"n","paired_at":"t","device_info":)";
  // The text before the brackets already opens three objects, so 124 brackets reach depth 127 and
  // pass, while 126 reach 129 and fail.
  EXPECT_OK(deserialize_native_receiver_persist(state + std::string(124, '[') + std::string(124, ']') + "}}}"));
  EXPECT_THAT(deserialize_native_receiver_persist(state + deep + "}}}"),
              IsErrorWith(HasSubstr("recursion limit exceeded")));
}

}  // namespace
}  // namespace corvanta::native_receiver::state
