// Cleanup reports and the cleanup event listing through the real router, on a
// real index database.
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audit_fixture.h"
#include "native_receiver/library/cleanup_event_json.h"
#include "native_receiver/runtime/receiver_state_load.h"
#include "native_receiver/state/index_reads.h"

namespace corvanta::native_receiver::library {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class CleanupEventsTest : public AuditFixture {
 protected:
  // One asset of phone-1: a photo and its video, both verified and stored.
  void add_asset() {
    // The photo is captured a day later than the video, so a test can tell the earliest capture
    // time from that of the first resource.
    state::NativeResource& photo = add_resource("photo-1", "upload-1", 100);
    photo.asset_id = "asset-A";
    photo.captured_at = "2024-05-01T10:00:00Z";
    state::NativeResource& video = add_resource("video-1", "upload-1", 1000);
    video.asset_id = "asset-A";
    video.resource_type = "video";
    video.filename = "IMG_1.MOV";
    video.media_type = "video/quicktime";
    video.captured_at = "2024-04-30T09:00:00Z";
    // Writes the rows to the index database; a report marks rows there and fails for a resource
    // that has none.
    store();
  }

  std::pair<std::uint16_t, json> report(const json& body, std::string_view token = kPhoneToken) {
    return post("/api/v1/cleanup-events", body.dump(), token);
  }

  // Names one upload and one asset for all ids; ids may repeat, and are passed on as given.
  static json asset_report(std::vector<std::string> ids) {
    return json{{"upload_id", "upload-1"}, {"asset_id", "asset-A"}, {"resource_ids", std::move(ids)}};
  }

  // The ids of the stored cleanup event rows, in the order recorded.
  std::vector<std::string> stored_events() {
    auto connection = state::open_receiver_index(state().database_path);
    EXPECT_TRUE(connection.has_value());
    // Sorted by recorded_order because the ids are random and reports may share a time, so neither
    // would give back the order of arrival.
    auto select = connection->prepare("SELECT cleanup_event_id FROM cleanup_event_state ORDER BY recorded_order");
    EXPECT_TRUE(select.has_value());
    std::vector<std::string> ids;
    while (select->step().value_or(false)) ids.push_back(select->column_text(0).value_or(""));
    return ids;
  }

  // The stored base payload, as text.
  std::string stored_base() {
    auto connection = state::open_receiver_index(state().database_path);
    EXPECT_TRUE(connection.has_value());
    auto select = connection->prepare("SELECT payload FROM receiver_state WHERE id = 1");
    EXPECT_TRUE(select.has_value() && select->step().value_or(false));
    return select->column_text(0).value_or("");
  }

  // The base payload of the file as it is, without the open's upgrade.
  std::string stored_base_unopened() {
    // Opens the file directly, since open_receiver_index would move old events out of the base
    // payload before the caller could look at them.
    auto connection = state::SqliteConnection::open(state().database_path, SQLITE_OPEN_READWRITE);
    EXPECT_TRUE(connection.has_value());
    auto select = connection->prepare("SELECT payload FROM receiver_state WHERE id = 1");
    EXPECT_TRUE(select.has_value() && select->step().value_or(false));
    return select->column_text(0).value_or("");
  }

  // SQL on the index file as it is, without the open's upgrade.
  void raw_sql(const std::string& sql) {
    // Going around open_receiver_index also lets a test leave the file at an older schema version
    // until the next restart().
    auto connection = state::SqliteConnection::open(state().database_path, SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(connection.has_value()) << connection.error();
    auto done = connection->execute(sql);
    ASSERT_TRUE(done.has_value()) << done.error();
  }

  // The receiver state as the start-up load reads it from the backup folder.
  void restart() {
    // Builds a fresh state from disk, so whatever a test then reads through the router must have
    // been stored.
    auto loaded = runtime::load_native_receiver_state("https://127.0.0.1:8765", dir_.path(),
                                                      state().staging_root, "Desk", "Space", std::nullopt,
                                                      "yyyy-mm");
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    // Assigns into the existing state object, so the router, which works through the fixture's
    // shared state, sees the reloaded data without being set up again.
    state() = std::move(*loaded);
  }

  // Sets the wall clock that reported_at is taken from; the monotonic clock in steady_ does not
  // move with it.
  void set_clock(std::int64_t unix_seconds) { env_.set_now(testing::unix_time(unix_seconds)); }
};

TEST_F(CleanupEventsTest, ReportRecordsTheEventAndMarksTheRowsOncePerResource) {
  add_asset();
  const std::uint64_t on_device = state().library_index.verified_on_device_count;
  const std::uint64_t on_device_bytes = state().library_index.verified_on_device_bytes;
  // photo-1 appears twice on purpose. The event counts ids as sent, giving 3 resources and 100 +
  // 1000 + 100 = 1200 bytes, while the library statistics must count each resource once.
  json body = asset_report({"photo-1", "video-1", "photo-1"});
  // Latitude ends at 90, so 91 is stored as null; the valid longitude next to it is kept all the
  // same.
  body["location_latitude"] = 91;
  body["location_longitude"] = 13.5;
  // A time that cannot be parsed does not refuse the report; the text comes back unchanged.
  body["audited_at"] = "not a time";
  body["favorite"] = true;
  // Titles are trimmed before duplicates are dropped, so " Trip " and "Trip" become one, and the
  // number 3 is left out.
  body["album_titles"] = {" Trip ", "Trip", 3};
  auto [status, reply] = report(body);
  ASSERT_EQ(status, 200) << reply.dump();
  const json& event = reply["event"];
  // Pins the number of fields, so one added to or lost from the event is noticed even though not
  // each is checked by name.
  EXPECT_EQ(event.size(), 19u);
  EXPECT_THAT(event["cleanup_event_id"].get<std::string>(), ::testing::MatchesRegex("cleanup-[0-9a-f]{32}"));
  EXPECT_EQ(event["resource_count"], 3);
  EXPECT_EQ(event["total_bytes"], 1200);
  EXPECT_EQ(event["resource_ids"], json({"photo-1", "video-1", "photo-1"}));
  // Each media type is listed once, though image/jpeg belongs to two of the three ids sent.
  EXPECT_EQ(event["media_types"], json({"image/jpeg", "video/quicktime"}));
  // The earliest capture time among the resources, here that of the video, which is second in the
  // list.
  EXPECT_EQ(event["captured_at"], "2024-04-30T09:00:00Z");
  EXPECT_TRUE(event["location_latitude"].is_null());
  EXPECT_EQ(event["location_longitude"], 13.5);
  EXPECT_EQ(event["audited_at"], "not a time");
  // The report has no deleted_at; the field is still present, as an empty string and not as null.
  EXPECT_EQ(event["deleted_at"], "");
  EXPECT_EQ(event["album_titles"], json({"Trip"}));
  EXPECT_EQ(event["favorite"], true);
  EXPECT_EQ(event["device_id"], "phone-1");
  EXPECT_EQ(event["device_name"], "phone-1 name");
  EXPECT_EQ(event["reported_at"], "2024-06-01T12:00:00Z");
  // Summaries follow the order of the ids, so index 1 is the video. The extension is taken from
  // IMG_1.MOV with its case kept.
  EXPECT_EQ(event["resource_summaries"][1],
            (json{{"extension", "MOV"}, {"media_type", "video/quicktime"}, {"resource_type", "video"}, {"size", 1000}}));

  EXPECT_EQ(row("photo-1").removed, 1);
  EXPECT_EQ(row("video-1").removed, 1);
  // Two distinct resources were removed, so the count rises by 2 and the bytes on the device fall
  // by 100 + 1000 = 1100, not by the event's 1200.
  EXPECT_EQ(state().library_index.removed_count, 2u);
  EXPECT_EQ(state().library_index.verified_on_device_count, on_device - 2);
  EXPECT_EQ(state().library_index.verified_on_device_bytes, on_device_bytes - 1100);
  EXPECT_THAT(stored_events(), ElementsAre(event["cleanup_event_id"]));

  // The same asset again: a further event, statistics unchanged.
  ASSERT_EQ(report(asset_report({"video-1"})).first, 200);
  EXPECT_EQ(state().cleanup_events.size(), 2u);
  // video-1 was already marked as removed, so the second event must not take it off the device
  // statistics again.
  EXPECT_EQ(state().library_index.removed_count, 2u);
  EXPECT_EQ(state().library_index.verified_on_device_count, on_device - 2);
  EXPECT_EQ(stored_events().size(), 2u);

  // The statistics as a restart rebuilds them from the events.
  state::ReceiverLibraryIndex rebuilt;
  // The running statistics are updated step by step with each report; a full rebuild from
  // resources, uploads and events has to arrive at the same values, or numbers would shift at a
  // restart.
  state::rebuild_library_index(rebuilt, state().resources, state().uploads, state().cleanup_events);
  EXPECT_EQ(rebuilt, state().library_index);
}

TEST_F(CleanupEventsTest, ReportFailures) {
  add_asset();
  add_upload("upload-9", "phone-2");
  // Belongs to the right upload and asset, so its status is the one thing that can refuse it.
  add_resource("pending-1", "upload-1").status = "uploading";
  state().resources.at("pending-1").asset_id = "asset-A";
  // Shares asset-A with the photos of phone-1, so a refusal has to come from the upload it belongs
  // to and not from a differing asset id.
  add_resource("theirs", "upload-9").asset_id = "asset-A";
  store();
  struct Case {
    json body;
    std::uint16_t status;
    std::string error;
  };
  // The cases run from the upload, through the id list and the upload named per resource, to the
  // resource itself. Leaving asset_id out for a resource that has one counts as no match and gives
  // 404. In the last cases photo-1 is valid, so one bad id refuses the whole report.
  const Case cases[] = {
      {json{{"asset_id", "asset-A"}, {"resource_ids", {"photo-1"}}}, 400, "upload_id is invalid"},
      {json{{"upload_id", "a/b"}, {"resource_ids", {"photo-1"}}}, 400, "upload_id is invalid"},
      {json{{"upload_id", "upload-x"}, {"resource_ids", {"photo-1"}}}, 404, "upload not found"},
      {json{{"upload_id", "upload-9"}, {"resource_ids", {"theirs"}}}, 403, "upload does not belong to paired device"},
      {json{{"upload_id", "upload-1"}}, 400, "resource_ids are required"},
      {json{{"upload_id", "upload-1"}, {"resource_ids", {1, 2}}}, 400, "resource_ids are required"},
      {json{{"upload_id", "upload-1"}, {"resource_ids", "photo-1"}}, 400, "resource_ids are required"},
      {json{{"upload_id", "upload-1"}, {"asset_id", "asset-A"}, {"resource_ids", {"theirs"}},
            {"resource_upload_ids", {{"theirs", "upload-9"}}}},
       404, "cleanup resource upload not found"},
      {json{{"upload_id", "upload-1"}, {"asset_id", "asset-A"}, {"resource_ids", {"photo-1"}},
            {"resource_upload_ids", {{"photo-1", "upload-x"}}}},
       404, "cleanup resource upload not found"},
      {asset_report({"photo-1", "nothing"}), 404, "cleanup resource not found"},
      {json{{"upload_id", "upload-1"}, {"resource_ids", {"photo-1"}}}, 404, "cleanup resource not found"},
      {json{{"upload_id", "upload-1"}, {"asset_id", "asset-B"}, {"resource_ids", {"photo-1"}}}, 404,
       "cleanup resource not found"},
      {asset_report({"photo-1", "pending-1"}), 400, "cleanup resource is not verified"},
  };
  // The cases share one state with no reset between them, which works because a refused report
  // changes nothing; the checks after the loop confirm it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.dump());
    auto [status, body] = report(c.body);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(body, error_body(c.error));
  }
  // Text that is not JSON is answered with 400, and a request without a token with 401.
  EXPECT_EQ(post("/api/v1/cleanup-events", "[", kPhoneToken).first, 400);
  EXPECT_EQ(post("/api/v1/cleanup-events", "{}", std::nullopt).first, 401);

  // The event id needs random bytes. This report is otherwise valid, so the 500 comes from the
  // random source alone.
  steady_.fail_random = true;
  EXPECT_EQ(report(asset_report({"photo-1"})),
            error_reply(500, "system secure random source is unavailable"));
  steady_.fail_random = false;

  // Covers all the refused reports above at once: nothing in memory, nothing in the database, no
  // row marked.
  EXPECT_TRUE(state().cleanup_events.empty());
  EXPECT_TRUE(stored_events().empty());
  EXPECT_EQ(row("photo-1").removed, 0);
}

TEST_F(CleanupEventsTest, ResourceMissingFromTheDurableIndexLeavesNoEvent) {
  add_asset();
  // Added after store(), so the report passes the checks in memory and fails once the database has
  // no row to mark.
  add_resource("late", "upload-1").asset_id = "asset-A";  // in memory only
  auto [status, body] = report(asset_report({"photo-1", "late"}));
  EXPECT_EQ(status, 500);
  EXPECT_EQ(body, error_body("receiver cleanup resource late is missing from the durable index"));
  EXPECT_TRUE(state().cleanup_events.empty());
  EXPECT_TRUE(stored_events().empty());
  // photo-1 is valid and comes first in the list, yet its row stays unmarked: a report applies to
  // all of its resources or to none.
  EXPECT_EQ(row("photo-1").removed, 0);
  EXPECT_EQ(state().library_index.removed_count, 0u);
}

// The event is answered only once its row is committed: a failing insert
// leaves neither the event nor a removed row behind.
TEST_F(CleanupEventsTest, FailingEventRowLeavesNoEvent) {
  add_asset();
  // The trigger aborts each insert into the event table while the other tables stay writable, so a
  // removed mark written without its event would show. Its message ends up at the end of the error
  // reply.
  raw_sql("CREATE TRIGGER refuse BEFORE INSERT ON cleanup_event_state BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
  EXPECT_EQ(report(asset_report({"photo-1"})),
            error_reply(500, "unable to write receiver cleanup state: disk full"));
  EXPECT_TRUE(state().cleanup_events.empty());
  EXPECT_TRUE(stored_events().empty());
  EXPECT_EQ(row("photo-1").removed, 0);
  EXPECT_EQ(state().library_index.removed_count, 0u);
}

// Reports add one row each and leave the base state as it was; after a restart,
// and after the upgrade of a file that still keeps its events in the base state
// (as the previous schema did), every reply that lists or counts the events is
// byte for byte the reply given before.
TEST_F(CleanupEventsTest, EventsReadBackListAsBeforeFromRowsAndFromAnOlderFile) {
  add_asset();
  // asset-B makes the second report, whose event id is later used for the restore manifest.
  add_media("photo-2", "photo two").asset_id = "asset-B";
  // Belongs to phone-2 through upload-2, so the device_id filter has events of two devices to tell
  // apart.
  add_resource("theirs", "upload-2", 7).asset_id = "asset-C";
  store();
  // Taken after store() and before the first report, so any later difference would come from the
  // reports.
  const std::string base_before = stored_base();
  const std::int64_t noon = 1717243200;
  // Reported out of time order, two at the same moment: the listing's order
  // rests on both the time and the order recorded.
  struct Report {
    std::int64_t at;
    json body;
    std::string_view token;
  };
  // Recorded as A, B, C, A again, at noon, 11:00, 11:00 and 12:01. Listed newest first this is the
  // fourth, the first, then B before C, because equal times keep the order recorded.
  const Report reports[] = {
      {noon, asset_report({"photo-1", "video-1"}), kPhoneToken},
      {noon - 3600, json{{"upload_id", "upload-1"}, {"asset_id", "asset-B"}, {"resource_ids", {"photo-2"}}},
       kPhoneToken},
      {noon - 3600, json{{"upload_id", "upload-2"}, {"asset_id", "asset-C"}, {"resource_ids", {"theirs"}}},
       kOtherPhoneToken},
      {noon + 60, asset_report({"video-1"}), kPhoneToken},
  };
  std::vector<std::string> ids;
  for (const Report& r : reports) {
    // Has to come before the report, which takes its reported_at from this clock.
    set_clock(r.at);
    auto [status, reply] = report(r.body, r.token);
    ASSERT_EQ(status, 200) << reply.dump();
    ids.push_back(reply["event"]["cleanup_event_id"]);
  }
  // Rows keep the order of arrival, although the second and third report carry earlier times than
  // the first.
  EXPECT_THAT(stored_events(), ::testing::ElementsAreArray(ids));
  EXPECT_EQ(stored_base(), base_before);

  // Covers the full list, both device filters, a page from the middle, the empty page at an offset
  // equal to the total of 4, the summary counts and a manifest made from one event.
  const std::string targets[] = {
      "/api/v1/cleanup-events",
      "/api/v1/cleanup-events?device_id=phone-1",
      "/api/v1/cleanup-events?device_id=phone-2",
      "/api/v1/cleanup-events?limit=2&offset=1",
      "/api/v1/cleanup-events?offset=4",
      "/api/v1/library/summary",
      "/api/v1/restore-events/" + ids[1] + "/manifest",
  };
  // Collects the raw body text and not parsed JSON, so a change in key order or number format also
  // counts as a difference.
  auto replies = [&] {
    std::vector<std::string> bodies;
    for (const std::string& target : targets) {
      auto [status, body] = get_raw(target, kPhoneToken);
      EXPECT_EQ(status, 200) << target << " " << body;
      bodies.push_back(body);
    }
    return bodies;
  };
  const std::vector<std::string> before = replies();
  // Kept to compare with the snapshot loaded after the upgrade, which must hold the same data
  // although the file was rewritten in between.
  auto snapshot = state::load_receiver_index_snapshot(state().database_path);
  ASSERT_TRUE(snapshot.has_value() && snapshot->has_value());

  // First restart, with the events still in their own table: shows that the rows alone are enough
  // to give the same replies.
  restart();
  EXPECT_EQ(replies(), before);

  // The file as the previous schema kept it: the events inside the base state.
  raw_sql("UPDATE receiver_state SET payload = json_set(payload, '$.cleanup_events', "
          "(SELECT json_group_array(json(payload)) FROM "
          "(SELECT payload FROM cleanup_event_state ORDER BY recorded_order)));"
          "DROP TABLE cleanup_event_state; PRAGMA user_version = 4;");
  // Makes sure the rewrite above took effect; without it the upgrade would have nothing to move
  // and the checks below would prove nothing.
  ASSERT_EQ(json::parse(stored_base_unopened())["cleanup_events"].size(), 4u);
  restart();
  EXPECT_EQ(replies(), before);
  // The upgrade must write the rows in the order of the old array, since ties in the listing
  // depend on it.
  EXPECT_THAT(stored_events(), ::testing::ElementsAreArray(ids));
  // The events were moved and not copied: the array in the base payload is left empty.
  EXPECT_EQ(json::parse(stored_base())["cleanup_events"], json::array());
  EXPECT_EQ(state::load_receiver_index_snapshot(state().database_path), snapshot);
  // A second load of the upgraded file must not move the events again, which would show here as
  // changed or doubled ids.
  restart();  // moved once
  EXPECT_THAT(stored_events(), ::testing::ElementsAreArray(ids));
  EXPECT_EQ(replies(), before);
}

// A stored event is answered as stored even when the device files fail; the
// failure is logged.
TEST_F(CleanupEventsTest, DeviceFileFailureStillAnswersTheStoredEvent) {
  add_asset();
  const auto devices = dir_ / ".corvanta" / "devices.json";
  std::filesystem::remove(devices);
  // Puts a directory with something in it where the file belongs, so the path can neither be
  // written as a file nor cleared by a plain remove.
  std::filesystem::create_directories(devices / "blocker");
  auto [status, body] = report(asset_report({"photo-1"}));
  // By this time the event row is committed, so an error reply would make the phone report the
  // same cleanup twice.
  ASSERT_EQ(status, 200) << body.dump();
  EXPECT_EQ(state().cleanup_events.size(), 1u);
  EXPECT_EQ(stored_events().size(), 1u);
  // The log line carries the id of the answered event, so the failure can be traced to its row.
  EXPECT_THAT(testing::read_file(state::receiver_log_path(dir_.path())),
              HasSubstr("cleanup_event_device_index_failed cleanup_event_id=" +
                        body["event"]["cleanup_event_id"].get<std::string>()));
}

TEST_F(CleanupEventsTest, ListingWithoutEvents) {
  auto [status, body] = get("/api/v1/cleanup-events");
  EXPECT_EQ(status, 200);
  // With nothing to count, the totals and all three media counts are still present as zeros, and
  // limit shows its default of 50.
  EXPECT_EQ(body, json::parse(R"({"events": [], "limit": 50, "media_resource_counts": {"other": 0, "photo": 0,
    "video": 0}, "offset": 0, "total": 0, "total_bytes": 0, "total_resources": 0})"));
  EXPECT_EQ(get("/api/v1/cleanup-events", std::nullopt).first, 401);
}

TEST_F(CleanupEventsTest, ListingOrderFilterAndPages) {
  auto event = [&](std::string id, std::string device, std::string reported_at) {
    // Events go straight into memory without a report or a database row, so ids and times can be
    // chosen freely.
    state::NativeCleanupEvent e;
    e.cleanup_event_id = std::move(id);
    e.device_id = std::move(device);
    e.reported_at = std::move(reported_at);
    e.resource_count = 2;
    e.total_bytes = 10;
    e.media_types = {"image/heic"};
    state().cleanup_events.push_back(std::move(e));
  };
  event("a", "phone-1", "2024-01-01T00:00:00Z");
  event("b", "phone-1", "2024-03-01T00:00:00Z");
  event("c", "phone-2", "2024-01-01T00:00:00Z");
  event("d", "phone-1", "2024-01-01T00:00:00Z");
  auto ids = [](const json& page) {
    std::vector<std::string> out;
    for (const json& e : page["events"]) out.push_back(e["cleanup_event_id"]);
    return out;
  };
  auto [status, all] = get("/api/v1/cleanup-events");
  ASSERT_EQ(status, 200);
  // Newest first puts b in front; a, c and d share one time and stay in the order they were added.
  EXPECT_THAT(ids(all), ElementsAre("b", "a", "c", "d"));
  EXPECT_EQ(all["total"], 4);
  // Totals cover all matching events: 4 events of 2 resources and 10 bytes each give 8 and 40.
  EXPECT_EQ(all["total_resources"], 8);
  EXPECT_EQ(all["total_bytes"], 40);
  // The events have no summaries, so their media types decide, and each adds its full
  // resource_count of 2 to photo.
  EXPECT_EQ(all["media_resource_counts"]["photo"], 8);

  // The filter comes before paging: phone-1 has b, a and d, so offset 1 with limit 1 gives a,
  // while total still counts all 3.
  auto phone = get("/api/v1/cleanup-events?device_id=phone-1&limit=1&offset=1").second;
  EXPECT_THAT(ids(phone), ElementsAre("a"));
  EXPECT_EQ(phone["total"], 3);
  EXPECT_EQ(get("/api/v1/cleanup-events?device_id=phone-9").second["total"], 0);
  // An offset past the end is not an error; the page is empty and the total stays at 4.
  EXPECT_EQ(get("/api/v1/cleanup-events?offset=9").second["events"], json::array());
  EXPECT_EQ(get("/api/v1/cleanup-events?offset=9").second["total"], 4);

  struct Case {
    std::string query;
    std::uint64_t limit, offset;
  };
  // Numbers out of range are clamped to 1 through 200, while text that is no number falls back to
  // the default. "%2B7" decodes to "+7" and is read as 7, but a bare "+" in a query decodes to a
  // space, so "limit=+7" gives the default of 50.
  const Case cases[] = {{"limit=0", 1, 0},      {"limit=500", 200, 0}, {"limit=-1", 50, 0}, {"limit=x", 50, 0},
                        {"limit=", 50, 0},      {"limit=%2B7", 7, 0},  {"offset=x", 50, 0}, {"offset=%2B2", 50, 2},
                        {"limit=+7", 50, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    auto page = get("/api/v1/cleanup-events?" + c.query).second;
    EXPECT_EQ(page["limit"], c.limit);
    EXPECT_EQ(page["offset"], c.offset);
  }
}

TEST_F(CleanupEventsTest, MediaCounts) {
  struct Case {
    std::string name;
    std::vector<json> summaries;
    std::vector<std::string> media_types;
    std::uint64_t resource_count;
    std::uint64_t photo, video, other;
  };
  // Calls itself a photo but has video words in its media type and extension; video is tested
  // first and wins.
  const json mov{{"resource_type", "photo"}, {"media_type", "video/quicktime"}, {"extension", "MOV"}};
  const json unknown{{"resource_type", "file"}, {"media_type", "application/octet-stream"}, {"extension", "unknown"}};
  const json heic{{"extension", "HEIC"}};
  const json removal{{"media_type", "application/x-removable"}};  // "mov" inside a longer word
  // With summaries, each one is counted by itself, and one that is not an object goes to other.
  // Without them the whole resource_count goes to a single kind chosen from the media types:
  // image/heic with Video/MP4 and a count of 3 gives 3 videos and no photo. Case does not matter.
  const Case cases[] = {
      {"video words first", {mov}, {}, 1, 0, 1, 0},
      {"other", {unknown}, {}, 1, 0, 0, 1},
      {"extension only", {heic}, {}, 1, 1, 0, 0},
      {"substring", {removal}, {}, 1, 0, 1, 0},
      {"not an object", {heic, json(7)}, {}, 2, 1, 0, 1},
      {"no summaries: video", {}, {"image/heic", "Video/MP4"}, 3, 0, 3, 0},
      {"no summaries: photo", {}, {"IMAGE/png"}, 2, 2, 0, 0},
      {"no summaries: extension words do not count", {}, {"application/mp4"}, 2, 0, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Leaves one event at a time in the state, so the counts in the reply are those of this case
    // alone.
    state().cleanup_events.clear();
    state::NativeCleanupEvent e;
    e.resource_summaries = c.summaries;
    e.media_types = c.media_types;
    e.resource_count = c.resource_count;
    state().cleanup_events.push_back(e);
    const json counts = get("/api/v1/cleanup-events").second["media_resource_counts"];
    EXPECT_EQ(counts, (json{{"other", c.other}, {"photo", c.photo}, {"video", c.video}}));
  }
}

TEST(CleanupFileExtension, Rules) {
  // The text after the last dot counts, provided the dot is in the file name and not at its start.
  // "name." gives an empty extension and not "unknown", and the byte 0xff, which is not valid
  // UTF-8, gives "unknown".
  const std::pair<std::string, std::string> cases[] = {
      {"IMG_1.HEIC", "HEIC"}, {"a.tar.gz", "gz"},     {"noext", "unknown"}, {".hidden", "unknown"},
      {"..", "unknown"},      {"name.", ""},          {"dir.x/file", "unknown"}, {"x.\xff", "unknown"},
      {"", "unknown"},
  };
  for (const auto& [name, extension] : cases) EXPECT_EQ(cleanup_file_extension(name), extension) << name;
}

}  // namespace
}  // namespace corvanta::native_receiver::library
