/*
 * Covers how a resource becomes a row of the resource_state table, with its kind, sort time,
 * search text, device and flags. Small helpers are tested on their own first. Then come the two
 * ways to derive the columns, from a typed NativeResource and from JSON, which must agree for the
 * same resource. The last fixture writes rows through an open connection and reads them back from
 * the database file.
 */
#include "native_receiver/state/resource_rows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "native_receiver/state/index_schema.h"
#include "native_receiver/state/index_fixture.h"
#include "support/expected_matchers.h"

namespace corvanta::native_receiver::state {
namespace {

using ::testing::ElementsAre;
using nlohmann::json;

TEST(ResourceKindTest, PhotoRuleComesFirst) {
  struct Case {
    std::string_view media, type, kind;
  };
  // Case is ignored, but a bare "image" is no photo. "LiveVideo" turns a video/quicktime file into
  // a photo because the photo rule is tried before the video rule, while "pairedVideo" is enough
  // for a video even with no media type.
  for (const Case& c : {
           Case{"IMAGE/HEIC", "", "photo"},
           Case{"image", "", "other"},
           Case{"video/quicktime", "LiveVideo", "photo"},
           Case{"video/mp4", "", "video"},
           Case{"", "pairedVideo", "video"},
           Case{"application/pdf", "file", "other"},
       }) {
    EXPECT_EQ(classify_resource_kind(c.media, c.type), c.kind) << c.media << " " << c.type;
  }
}

TEST(SearchTextTest, KeepsNonBlankTextsLoweredInOrder) {
  // Blank texts, the no-break space among them, are dropped whole, but a kept text is not trimmed:
  // " IMG_01.HEIC" keeps its leading space. Only ASCII letters are lowered, so the capital Ü
  // stays.
  EXPECT_EQ(join_search_text({" IMG_01.HEIC", "", "RES-1", "   ", "\u00A0", "Ünï", "", "", "", "",
                              "Dev"}),
            " img_01.heic\nres-1\nÜnï\ndev");
  EXPECT_EQ(join_search_text({}), "");
}

TEST(CheckedSqliteIntegerTest, RefusesValuesAboveInt64) {
  // 2^63 - 1 still fits and 2^63 does not. The second argument only names the column in the
  // message.
  EXPECT_THAT(checked_sqlite_integer(9223372036854775807ull, "size"),
              IsOkAndHolds(9223372036854775807ll));
  EXPECT_THAT(checked_sqlite_integer(9223372036854775808ull, "size"),
              IsErrorWith("receiver resource size exceeds SQLite INTEGER range"));
}

TEST(CleanupResourceIdsTest, TakesStringsOfResourceIdArrays) {
  // Whatever has the wrong shape is passed over without an error: the number 1 in the list, the
  // plain string "c", the event 7 and the unrelated member. The second "a" adds nothing.
  json events = json::parse(
      R"([{"resource_ids":["a",1,"b"]},{"resource_ids":"c"},7,{"other":["d"]},{"resource_ids":["a"]}])");
  EXPECT_THAT(collect_cleanup_resource_ids(events), ElementsAre("a", "b"));
  // An object in place of the event array gives no ids.
  EXPECT_TRUE(collect_cleanup_resource_ids(json::object()).empty());
}

// The typed form and the JSON form of the same resource give the same columns.
TEST(ResourceColumnsTest, TypedResourceMatchesItsJsonForm) {
  NativeResource resource;
  resource.resource_id = "res-a";
  resource.upload_id = "up-1";
  resource.filename = " IMG_0001.HEIC";
  resource.media_type = "video/quicktime";
  resource.resource_type = "LivePhoto";
  // Blank, so it must leave no empty line in the search text.
  resource.sha256 = "   ";
  resource.captured_at = "";
  resource.updated_at = "2024-05-01T10:00:00Z";
  resource.final_path = "/b/2024/05/IMG_0001.HEIC";
  NativeUpload upload;
  upload.upload_id = "up-1";
  upload.device_id = "dev-A";
  upload.device_name = "Anna Phone";

  ResourceIndexColumns typed = resource_index_columns(resource, &upload);
  // The type "LivePhoto" outweighs the video media type.
  EXPECT_EQ(typed.resource_kind, "photo");
  // captured_at is empty, so the sort time falls back to updated_at.
  EXPECT_EQ(typed.captured_sort, "2024-05-01T10:00:00Z");
  EXPECT_EQ(typed.search_text,
            " img_0001.heic\nres-a\nup-1\nlivephoto\nvideo/quicktime\n/b/2024/05/img_0001.heic\n"
            "dev-a\nanna phone");
  // Follows from the final path being set; once it is reset further down, stored is false.
  EXPECT_TRUE(typed.stored);
  EXPECT_FALSE(typed.removed);

  auto value = native_resource_to_value(resource);
  ASSERT_OK(value);
  json uploads = {{"up-1", {{"device_id", "dev-A"}, {"device_name", "Anna Phone"}}}};
  // The last argument is the removed flag, which the resource's own JSON does not supply.
  ResourceIndexColumns from_json = resource_index_columns_from_json(*value, uploads, false);
  EXPECT_EQ(typed.search_text, from_json.search_text);
  EXPECT_EQ(typed.captured_sort, from_json.captured_sort);
  EXPECT_EQ(typed.device_id, from_json.device_id);

  // Without its upload, and without a final path.
  resource.final_path.reset();
  resource.captured_at = "2024-04-30T09:00:00Z";
  // A null upload is allowed and leaves the device columns empty.
  ResourceIndexColumns bare = resource_index_columns(resource, nullptr);
  EXPECT_EQ(bare.device_id, "");
  EXPECT_EQ(bare.device_name, "");
  EXPECT_EQ(bare.captured_sort, "2024-04-30T09:00:00Z");
  EXPECT_FALSE(bare.stored);
}

TEST(ResourceColumnsFromJsonTest, DerivesEveryColumn) {
  json state = testing::sample_state();
  ResourceIndexColumns a =
      resource_index_columns_from_json(state["resources"]["res-a"], state["uploads"], false);
  EXPECT_EQ(a.upload_id, "up-1");
  EXPECT_EQ(a.device_id, "dev-A");
  EXPECT_EQ(a.device_name, "Anna Phone");
  EXPECT_EQ(a.resource_kind, "photo");
  // A capture time that is present wins over updated_at.
  EXPECT_EQ(a.captured_sort, "2024-04-30T09:00:00Z");
  EXPECT_EQ(a.search_text,
            " img_0001.heic\nres-a\nup-1\nabc\nphoto\nimage/heic\n/b/2024/04/img_0001.heic\n"
            "2024/04/img_0001.heic\ndev-a\nanna phone");
  EXPECT_TRUE(a.stored);
  EXPECT_FALSE(a.removed);

  // Empty capture time, unknown upload, members of other kinds, empty final path.
  ResourceIndexColumns odd = resource_index_columns_from_json(
      json::parse(R"({"upload_id":"up-9","captured_at":"","updated_at":"2024-01-01T00:00:00Z",
                      "filename":5,"final_path":"","media_type":null})"),
      state["uploads"], true);
  EXPECT_EQ(odd.device_id, "");
  EXPECT_EQ(odd.device_name, "");
  EXPECT_EQ(odd.captured_sort, "2024-01-01T00:00:00Z");
  // The filename is a number and counts as absent. The upload id is kept as search text although
  // no such upload exists.
  EXPECT_EQ(odd.search_text, "up-9");
  EXPECT_EQ(odd.resource_kind, "other");
  EXPECT_FALSE(odd.stored);
  EXPECT_TRUE(odd.removed);
}

class WriteResourceRowsTest : public ::testing::Test {
 protected:
  // Opening can fail, and a fatal assertion needs a void function to return from, which a
  // constructor is not. The connection is therefore optional until this has run.
  void SetUp() override {
    auto opened = open_receiver_index(dir_.path() / "index.sqlite3");
    ASSERT_OK(opened);
    connection_.emplace(std::move(*opened));
  }
  // Reads by file path and not through connection_, so the rows must have been committed to show
  // up. Sorting by the first column, the id, fixes the order for ElementsAre.
  std::vector<std::string> rows(const std::string& columns) {
    return testing::query_rows(dir_.path() / "index.sqlite3",
                               "SELECT resource_id, " + columns + " FROM resource_state ORDER BY 1");
  }

  corvanta::testing::TempDir dir_;
  std::optional<SqliteConnection> connection_;
};

TEST_F(WriteResourceRowsTest, OddByteCountsBecomeZeroAndCleanupIdsMarkRows) {
  ResourceJsonMap resources = json::parse(R"({
    "x": {"received_bytes": -5, "size": 1.5, "status": 3},
    "y": {"received_bytes": "7", "resource_id": "x"}})").get<json::object_t>();
  json base = json::parse(R"({"cleanup_events":[{"resource_ids":["y","nowhere"]}]})");

  ASSERT_OK(write_resource_rows(*connection_, resources, base));

  // A negative, a fractional and a text byte count all become 0, and a status that is no string
  // becomes empty. The row id is the map key, so "y" stays "y" although its resource_id member
  // says "x". The cleanup id "nowhere" creates no row.
  EXPECT_THAT(rows("received_bytes, size, status, updated_at, removed"),
              ElementsAre("x|0|0|||0", "y|0|0|||1"));
}

TEST_F(WriteResourceRowsTest, SizeAboveIntegerRangeFailsNamingTheColumn) {
  // In contrast to the odd values above, this is a proper unsigned count that SQLite cannot hold,
  // so it fails instead of being stored as 0.
  ResourceJsonMap resources =
      json::parse(R"({"big": {"size": 9223372036854775808}})").get<json::object_t>();
  EXPECT_THAT(write_resource_rows(*connection_, resources, json::object()),
              IsErrorWith("receiver resource size exceeds SQLite INTEGER range"));
  resources = json::parse(R"({"big": {"received_bytes": 18446744073709551615}})").get<json::object_t>();
  EXPECT_THAT(write_resource_rows(*connection_, resources, json::object()),
              IsErrorWith("receiver resource received_bytes exceeds SQLite INTEGER range"));
}

TEST_F(WriteResourceRowsTest, ReplacesRowsOfTheSameId) {
  ASSERT_OK(write_resource_rows(*connection_, json::parse(R"({"a":{"status":"pending"}})").get<json::object_t>(),
                                json::object()));
  ASSERT_OK(write_resource_rows(*connection_, json::parse(R"({"a":{"status":"verified"}})").get<json::object_t>(),
                                json::object()));
  // One row is left, and its payload is the JSON as given, with no members filled in.
  EXPECT_THAT(rows("status, payload"), ElementsAre(R"(a|verified|{"status":"verified"})"));
}

}  // namespace
}  // namespace corvanta::native_receiver::state
