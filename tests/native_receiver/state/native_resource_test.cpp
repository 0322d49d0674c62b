/*
 * Checks the JSON forms of resource, upload and active-resource records, and the arithmetic that
 * turns received byte counts into a transfer speed. A sample resource goes through the typed text,
 * the sorted value and the positional array, and must read back equal from all three. Error cases
 * are largely built by damaging a good record, and they pin the message. The speed test is one
 * running story on a single record: calls build on the sample and rate left behind by earlier
 * ones, so its steps cannot be reordered freely.
 */
#include "native_receiver/state/native_resource.h"

#include <cmath>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/expected_matchers.h"

namespace corvanta::native_receiver::state {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// location_longitude and final_path stay unset, so null spellings are tested along with real
// values. The texts hold no blanks, which the compactness check relies on.
NativeResource sample_resource() {
  NativeResource r;
  r.resource_id = "res-1";
  r.upload_id = "upload-1";
  r.asset_id = "asset/1";
  r.resource_type = "photo";
  r.filename = "IMG_1.HEIC";
  r.media_type = "image/heic";
  r.size = 1000;
  r.sha256 = std::string(64, 'a');
  r.captured_at = "2024-05-01T10:00:00Z";
  r.location_latitude = 37.5;
  r.album_titles = {"Holidays", "Trips"};
  r.favorite = true;
  r.captured_year = "2024";
  r.captured_month = "05";
  r.received_bytes = 500;
  r.status = "uploading";
  r.temp_path = "/b/.corvanta/tmp/upload-1/res-1";
  r.started_at = "2024-05-02T00:00:00Z";
  r.last_saved_received_bytes = 500;
  r.last_saved_at_unix = 1714608000;
  r.speed_sample_received_bytes = 400;
  r.speed_sample_at_unix_ms = 1714608000000;
  r.bytes_per_second = 1234.5;
  r.updated_at = "2024-05-02T00:00:01Z";
  return r;
}

// The whole text has to be consumed: whitespace after the record is fine, but a left-over x is an
// error.
std::expected<NativeResource, std::string> read_resource(std::string_view text) {
  return read_json_text(text, deserialize_native_resource);
}
std::expected<NativeUpload, std::string> read_upload(std::string_view text) {
  return read_json_text(text, deserialize_native_upload);
}

// The array form of a typed text: its values in declaration order.
std::string as_array(const std::string& typed, std::size_t keep) {
  // This needs the typed text, since the sorted value would give shifted positions. A keep of 29
  // drops updated_at, the last key.
  auto ordered = nlohmann::ordered_json::parse(typed);
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (auto& [key, value] : ordered.items()) {
    if (array.size() < keep) array.push_back(value);
  }
  return array.dump();
}

TEST(NativeResourceTest, TypedFormIsCompactInDeclarationOrderAndRoundTrips) {
  NativeResource r = sample_resource();
  auto text = native_resource_to_json(r);
  ASSERT_OK(text);
  EXPECT_THAT(*text, StartsWith(R"({"resource_id":"res-1","upload_id":"upload-1","asset_id":"asset/1",)"));
  EXPECT_THAT(*text, HasSubstr(R"("location_latitude":37.5,"location_longitude":null,"album_titles":["Holidays","Trips"],)"));
  EXPECT_THAT(*text, HasSubstr(R"("final_path":null,)"));
  EXPECT_THAT(*text, HasSubstr(R"("bytes_per_second":1234.5,"updated_at":"2024-05-02T00:00:01Z"})"));
  // Both searches find nothing and give npos, as no value in the sample has a space or newline
  // either.
  EXPECT_EQ(text->find_first_of(" \n"), text->find(' ', text->find("\"updated_at\"")));  // no blank outside texts
  EXPECT_EQ(nlohmann::ordered_json::parse(*text).size(), 30u);

  EXPECT_THAT(read_resource(*text), IsOkAndHolds(r));
  EXPECT_THAT(read_resource(as_array(*text, 30)), IsOkAndHolds(r));
  auto value = native_resource_to_value(r);
  ASSERT_OK(value);
  EXPECT_THAT(value->dump(), StartsWith(R"({"album_titles":)"));
  // nlohmann::json keeps its objects in a sorted map, so iteration is alphabetical; upload_id
  // comes after updated_at because l follows d.
  EXPECT_EQ(value->items().begin().key(), "album_titles");
  EXPECT_EQ(std::prev(value->end()).key(), "upload_id");
  EXPECT_THAT(read_resource(value->dump()), IsOkAndHolds(r));
}

TEST(NativeResourceTest, DefaultsFloatsAndSkippedKeys) {
  NativeResource r = sample_resource();
  r.bytes_per_second = 3;
  // A whole-number double keeps its .0, so the text still shows a float.
  std::string text = *native_resource_to_json(r);
  EXPECT_THAT(text, HasSubstr(R"("bytes_per_second":3.0,)"));
  // Without the checkpoint and speed keys, with an unknown key and integer floats.
  auto value = nlohmann::json::parse(text);
  // A missing key takes its default: zero for the numbers, an empty list for the titles, nullopt
  // for the path. A null is not the same as a missing key; the reader refuses it for the titles
  // and the speed.
  for (auto key : {"last_saved_received_bytes", "last_saved_at_unix", "speed_sample_received_bytes",
                   "speed_sample_at_unix_ms", "bytes_per_second", "album_titles", "final_path"}) {
    value.erase(key);
  }
  // Skipping an unknown key has to step over its whole nested value, not just one token.
  value["extra"] = {{"nested", {1, 2}}};
  value["location_latitude"] = 37;
  auto read = read_resource(value.dump() + " \r\n\t");
  ASSERT_OK(read);
  EXPECT_EQ(read->last_saved_at_unix, 0u);
  EXPECT_EQ(read->bytes_per_second, 0.0);
  EXPECT_TRUE(read->album_titles.empty());
  EXPECT_EQ(read->final_path, std::nullopt);
  EXPECT_EQ(read->location_latitude, 37.0);
  // Writing again brings the erased keys back with their defaults, 30 in all, and drops the
  // unknown one.
  std::string again = *native_resource_to_json(*read);
  EXPECT_EQ(nlohmann::json::parse(again).size(), 30u);
  EXPECT_THAT(again, Not(HasSubstr("extra")));

  // Neither NaN nor infinity can be spelled in JSON, so both are written as null.
  r.bytes_per_second = std::numeric_limits<double>::quiet_NaN();
  r.location_longitude = std::numeric_limits<double>::infinity();
  text = *native_resource_to_json(r);
  EXPECT_THAT(text, HasSubstr(R"("location_longitude":null,)"));
  EXPECT_THAT(text, HasSubstr(R"("bytes_per_second":null,)"));
  EXPECT_TRUE(native_resource_to_value(r)->at("bytes_per_second").is_null());
  r.temp_path = "";
  EXPECT_EQ(read_resource(*native_resource_to_json(NativeResource{}))->temp_path, "");
}

TEST(NativeResourceTest, ReaderErrors) {
  nlohmann::json good = *native_resource_to_value(sample_resource());
  // Each call changes a copy, so the cases stay independent of one another.
  auto with = [&](std::string_view key, nlohmann::json v) {
    nlohmann::json copy = good;
    copy[std::string(key)] = std::move(v);
    return copy.dump();
  };
  // The duplicate-key case needs text: a JSON value cannot hold the same key twice, so a second
  // status is spliced in before the closing brace.
  std::string typed = *native_resource_to_json(sample_resource());
  struct Case {
    std::string text;
    std::string error;
  };
  std::string missing_two = good.dump();
  {
    // With two required fields gone, the error names resource_id, the first in declaration order.
    nlohmann::json copy = good;
    copy.erase("resource_id");
    copy.erase("status");
    missing_two = copy.dump();
  }
  // Inserting ",0" before the closing bracket of a complete array makes a 31st value, which is
  // reported like text after the record, as trailing characters.
  for (const Case& c : {
           Case{with("size", -1), "invalid value: integer `-1`, expected u64"},
           Case{with("size", 1.5), "invalid type: floating point `1.5`, expected u64"},
           Case{with("size", "12"), "invalid type: string \"12\", expected u64"},
           Case{with("album_titles", nullptr), "invalid type: null, expected a sequence"},
           Case{with("album_titles", {1}), "invalid type: integer `1`, expected a string"},
           Case{with("status", nullptr), "invalid type: null, expected a string"},
           Case{with("bytes_per_second", nullptr), "invalid type: null, expected f64"},
           Case{with("favorite", 1), "invalid type: integer `1`, expected a boolean"},
           Case{typed.substr(0, typed.size() - 1) + R"(,"status":"x"})", "duplicate field `status`"},
           Case{missing_two, "missing field `resource_id`"},
           Case{as_array(typed, 29), "invalid length 29, expected struct NativeResource with 30 elements"},
           Case{as_array(typed, 19), "invalid length 19, expected struct NativeResource with 30 elements"},
           Case{as_array(typed, 30).insert(as_array(typed, 30).size() - 1, ",0"), "trailing characters"},
           Case{typed + " x", "trailing characters"},
           Case{"true", "invalid type: boolean `true`, expected struct NativeResource"},
           Case{"", "unexpected end of input"},
       }) {
    EXPECT_THAT(read_resource(c.text), IsErrorWith(HasSubstr(c.error))) << "[" << c.text << "] " << c.error;
  }
  // Null is refused for status but means unset for an optional text such as final_path.
  EXPECT_THAT(read_resource(with("final_path", nullptr)), IsOkAndHolds(::testing::Field(&NativeResource::final_path, std::nullopt)));
}

TEST(NativeUploadTest, FormsDefaultsAndDeviceInfo) {
  NativeUpload u{"upload-1", "phone-1", "Anna's iPhone", nlohmann::json{{"model", "iPhone"}}, std::nullopt,
                 "2024-05-01T00:00:00Z"};
  std::string text;
  ASSERT_OK(serialize_native_upload(u, text));
  EXPECT_EQ(text, R"({"upload_id":"upload-1","device_id":"phone-1","device_name":"Anna's iPhone",)"
                  R"("device_info":{"model":"iPhone"},"device_folder_name":null,"created_at":"2024-05-01T00:00:00Z"})");
  EXPECT_THAT(read_upload(text), IsOkAndHolds(u));
  EXPECT_EQ(native_upload_to_value(u)->dump(),
            R"({"created_at":"2024-05-01T00:00:00Z","device_folder_name":null,"device_id":"phone-1",)"
            R"("device_info":{"model":"iPhone"},"device_name":"Anna's iPhone","upload_id":"upload-1"})");
  // device_info is free-form JSON, so a string, a number and an array must come back unchanged
  // just as an object does. Clearing the buffer makes each pass read one record alone.
  for (nlohmann::json info : {nlohmann::json("text"), nlohmann::json(5), nlohmann::json({1, "a"})}) {
    u.device_info = info;
    text.clear();
    ASSERT_OK(serialize_native_upload(u, text));
    EXPECT_THAT(read_upload(text), IsOkAndHolds(u));
  }
  EXPECT_THAT(read_upload(R"(["u","d","n",null,"f","c"])"),
              IsOkAndHolds(NativeUpload{"u", "d", "n", std::nullopt, "f", "c"}));
  // With three values given, positions 3 and 4 can default, so the error names 5, the place of
  // created_at.
  EXPECT_THAT(read_upload(R"(["u","d","n"])"),
              IsErrorWith(HasSubstr("invalid length 5, expected struct NativeUpload with 6 elements")));
}

TEST(ActiveResourceTest, TypedForm) {
  NativeResource r = sample_resource();
  std::string text;
  // Nine of the thirty fields are carried over, so details such as temp_path and sha256 do not
  // reach this output.
  ASSERT_OK(serialize_active_resource(active_resource_from(r), text));
  EXPECT_EQ(text, R"({"resource_id":"res-1","upload_id":"upload-1","filename":"IMG_1.HEIC","media_type":"image/heic",)"
                  R"("status":"uploading","received_bytes":500,"size":1000,"bytes_per_second":1234.5,)"
                  R"("updated_at":"2024-05-02T00:00:01Z"})");
  EXPECT_TRUE(is_in_transfer_status("committing"));
  EXPECT_FALSE(is_in_transfer_status("pending"));
  EXPECT_FALSE(is_in_transfer_status("verified"));
}

TEST(TransferSpeedTest, SamplesAndSmoothing) {
  NativeResource r;
  // There is nothing to measure from yet: the call stores 1000 bytes at 10,000 ms and leaves the
  // rate at 0.
  update_transfer_speed(r, 1000, 10'000);  // no sample yet
  EXPECT_EQ(r.bytes_per_second, 0.0);
  EXPECT_EQ(r.speed_sample_at_unix_ms, 10'000u);
  update_transfer_speed(r, 2000, 10'100);  // below 200 ms: nothing moves
  EXPECT_EQ(r.speed_sample_received_bytes, 1000u);
  // Measured from the sample kept at 10,000 ms, this is 5,000,000 bytes in 1 s. The previous rate
  // of 0 is not blended in, or the result would be lower.
  update_transfer_speed(r, 5'001'000, 11'000);
  EXPECT_DOUBLE_EQ(r.bytes_per_second, 5'000'000.0);
  r.bytes_per_second = 1'000'000;
  // The new rate weighs 0.65 and the old one 0.35: 1,300,000 + 350,000 = 1,650,000.
  update_transfer_speed(r, 7'001'000, 12'000);  // rate 2,000,000
  EXPECT_DOUBLE_EQ(r.bytes_per_second, 1'650'000.0);
  // A previous rate that is not positive and finite is discarded, as blending it would spoil the
  // result. The sample is reset each round, so 1000 bytes in 1 s give exactly 1000.
  for (double previous : {0.0, -5.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
    r.bytes_per_second = previous;
    r.speed_sample_received_bytes = 0;
    r.speed_sample_at_unix_ms = 1000;
    update_transfer_speed(r, 1000, 2000);
    EXPECT_DOUBLE_EQ(r.bytes_per_second, 1000.0);
  }
  update_transfer_speed(r, 1000, 3000);  // idle 1 s: rate kept, sample moves
  EXPECT_DOUBLE_EQ(r.bytes_per_second, 1000.0);
  EXPECT_EQ(r.speed_sample_at_unix_ms, 3000u);
  // Idle time counts from the moved sample: 5000 - 3000 = 2000 ms without a byte drops the rate to
  // 0.
  update_transfer_speed(r, 1000, 5000);  // idle 2 s
  EXPECT_EQ(r.bytes_per_second, 0.0);
  r.bytes_per_second = 10;
  // 10 bytes against a sample of 1000 cannot give a rate, so it is zeroed and measuring restarts
  // from 10.
  update_transfer_speed(r, 10, 6000);  // went back below the sample
  EXPECT_EQ(r.bytes_per_second, 0.0);
  EXPECT_EQ(r.speed_sample_received_bytes, 10u);
  // Zero elapsed time falls under the 200 ms floor, so the 20 bytes are not recorded.
  update_transfer_speed(r, 20, 5000);  // clock went back: elapsed 0
  EXPECT_EQ(r.speed_sample_received_bytes, 10u);
}

}  // namespace
}  // namespace corvanta::native_receiver::state
