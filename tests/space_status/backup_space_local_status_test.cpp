/*
 * Exercises the local status of a backup space by building a folder on disk, computing its status
 * and comparing either the struct or its serialized JSON with exact values. Most tests write an
 * index through the production store code, call record(), which computes, serializes and parses
 * back, and then look up single keys. Others pass in a live receiver report, fake volumes, log
 * files, a damaged row or a concurrent writer. The fixture's temporary folder is the shared state,
 * and a later store in the same test replaces what an earlier one wrote.
 */
#include "space_status/backup_space_local_status.h"

#include <atomic>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/backup_space_receiver_sessions.h"
#include "desktop/resource_status_summary.h"
#include "diagnostics/log_redaction.h"
#include "native_receiver/state/backup_layout.h"
#include "native_receiver/state/index_fixture.h"
#include "native_receiver/state/index_store.h"
#include "support/expected_matchers.h"
#include "support/fake_volume_env.h"
#include "support/temp_dir.h"

namespace corvanta::space_status {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using native_receiver::runtime::NativeReceiverStatus;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Shared by store_resources() and resource(), so a resource built with defaults belongs to the
// single stored upload. The active_upload figures rely on the two ids being equal.
constexpr const char* kUpload = "up-1";

// Leaving identity empty means no volume is recorded for the space. The volume tests pass one to
// compare it with the volume the path is found on.
desktop::BackupSpace make_space(std::string id, std::string name, std::string path,
                                std::optional<platform::VolumeIdentity> identity = std::nullopt) {
  return desktop::BackupSpace{std::move(id), std::move(name), std::move(path), identity, "1", "1"};
}
// One second before the default updated_at in resource(), so stored resources are dated after the
// upload they belong to.
constexpr const char* kCreated = "2024-06-01T10:00:00Z";

class LocalStatusTest : public ::testing::Test {
 protected:
  // Names the folder without creating it. store() creates it, and a test that wants an existing
  // folder without an index has to make it itself.
  fs::path root() const { return dir_.path() / "space"; }
  desktop::BackupSpace space() const { return make_space("space-1", "Photos", root().string()); }

  // Stores the state through the index code: base payload plus one row per resource.
  void store(json state) {
    fs::create_directories(root());
    // ASSERT_OK leaves this helper alone, not the calling test, which is why the storing helpers
    // return void and the caller continues after a failure has been recorded.
    ASSERT_OK(native_receiver::state::write_receiver_index_value(
        native_receiver::state::index_database_path(root()), std::move(state)));
  }
  // A state with one upload "up-1" and the given resources (keyed by resource_id).
  void store_resources(const json& resources) {
    // The case table builds its resources from brace lists, which nlohmann may read as an array or
    // an object. Iterating an object would yield its field values instead of whole resources, so
    // anything other than an array is refused here.
    ASSERT_TRUE(resources.is_array()) << resources.dump();
    json state = {{"receiver_id", "r"}, {"devices", json::object()},
                  {"uploads", {{kUpload, {{"upload_id", kUpload}, {"created_at", kCreated}}}}},
                  {"resources", json::object()}};
    // Rows are keyed by id, so a repeated resource_id overwrites the earlier entry, and all
    // resources without an id would share the key "none".
    for (const json& resource : resources) state["resources"][resource.value("resource_id", "none")] = resource;
    store(std::move(state));
  }
  // Goes through the serializer and back so that tests see the keys and nulls a consumer would
  // see. A null running pointer gives the figures from the index alone. A failed computation is
  // reported here and returns a null value instead of dereferencing the missing status.
  json record(const NativeReceiverStatus* running = nullptr) {
    auto status = compute_backup_space_local_status(space(), running);
    EXPECT_TRUE(status.has_value()) << status.error();
    if (!status) return json();
    auto text = serialize_backup_space_local_status(*status);
    EXPECT_TRUE(text.has_value());
    return json::parse(*text);
  }

  corvanta::testing::TempDir dir_;
};

// Starts from a valid ten byte image with nothing received, then applies extra on top. A null in
// extra removes the key instead of storing null: {"upload_id", nullptr} gives a resource with no
// upload_id at all, while {"received_bytes", 25} replaces the 0.
json resource(std::string id, std::string status, json extra = json::object()) {
  json r = {{"resource_id", id}, {"upload_id", kUpload}, {"filename", id + ".jpg"}, {"media_type", "image/jpeg"},
            {"status", status}, {"size", 10}, {"received_bytes", 0}, {"updated_at", "2024-06-01T10:00:01Z"}};
  for (auto it = extra.begin(); it != extra.end(); ++it) {
    if (it.value().is_null()) {
      r.erase(it.key());
    } else {
      r[it.key()] = it.value();
    }
  }
  return r;
}

// Compares the complete text, so a renamed, moved, added or dropped key fails. It also fixes which
// absent values are null and which are 0, false, 0.0 or an empty list. The log path is filled in
// even though the folder does not exist.
TEST_F(LocalStatusTest, UnavailableRecordHasEveryKeyInOrder) {
  const desktop::BackupSpace missing = make_space("s", "Gone", "/nonexistent-corvanta/space");
  auto status = compute_backup_space_local_status(missing, nullptr);
  ASSERT_OK(status);
  EXPECT_THAT(serialize_backup_space_local_status(*status),
              IsOkAndHolds(std::string(
                  R"({"id":"s","name":"Gone","path":"/nonexistent-corvanta/space","path_exists":false,)"
                  R"("path_is_directory":false,"backup_volume_mismatch":false,"backup_volume_unmounted":false,)"
                  R"("device_count":0,"device_connected":false,"device_id":null,"device_name":null,"device_info":null,)"
                  R"("device_model":null,"device_model_identifier":null,"device_system_label":null,)"
                  R"("device_folder_name":null,"device_last_seen_at":null,"resource_count":0,)"
                  R"("verified_resource_count":0,"verified_bytes":0,"backup_volume_capacity_bytes":null,)"
                  R"("backup_volume_available_bytes":null,"pending_resource_count":0,"uploading_resource_count":0,)"
                  R"("failed_resource_count":0,"audit_failed_resource_count":0,"received_bytes":0,"total_bytes":0,)"
                  R"("active_resource_name":null,"active_resource_received_bytes":0,"active_resource_total_bytes":0,)"
                  R"("active_resource_bytes_per_second":0.0,"active_resource_started_at":null,)"
                  R"("active_resource_updated_at":null,"active_resources":[],"active_upload_id":null,)"
                  R"("active_upload_started_at":null,"active_upload_updated_at":null,"active_upload_resource_count":0,)"
                  R"("active_upload_completed_resource_count":0,"active_upload_pending_resource_count":0,)"
                  R"("active_upload_uploading_resource_count":0,"active_upload_failed_resource_count":0,)"
                  R"("active_upload_audit_failed_resource_count":0,"active_upload_received_bytes":0,)"
                  R"("active_upload_total_bytes":0,"active_upload_bytes_per_second":0.0,"latest_upload_at":null,)"
                  R"("receiver_url":null,"receiver_port":null,"receiver_uptime_seconds":0,"receiver_running":false,)"
                  R"("receiver_log_path":"/nonexistent-corvanta/space/.corvanta/logs/receiver.log",)"
                  R"("receiver_log_lines":[]})")));
  // JSON has no notation for infinity, so a rate that is not finite has to come out as null to
  // keep the text parseable.
  status->active_upload_bytes_per_second = std::numeric_limits<double>::infinity();
  EXPECT_THAT(serialize_backup_space_local_status(*status),
              IsOkAndHolds(HasSubstr(R"("active_upload_bytes_per_second":null,)")));
}

// Each case lists just the keys its rule touches; the rest of the record is not compared.
TEST_F(LocalStatusTest, ResourceSummaryFollowsTheValueRules) {
  struct Case {
    const char* what;
    json resources;
    json expected;  // the record's keys that must hold these values
  };
  // With 25 bytes received of 10, the overall figure stays 25 while the active upload's is capped
  // at 10. Sizes of 10.0, "10" and -4 each add 0 to total_bytes, yet all three resources are
  // counted. Of the rates -5, "100" and 2, the last alone contributes, giving 2.0. Audit failures
  // are a subset of failures: three failed, one with the exact text. A status that is not
  // recognised, such as "Uploading", counts as pending.
  const std::vector<Case> cases = {
      {"received above size",
       {resource("a", "uploading", {{"received_bytes", 25}})},
       {{"received_bytes", 25}, {"total_bytes", 10}, {"active_upload_received_bytes", 10}}},
      {"status trimmed, capitals exact",
       {resource("a", " uploading "), resource("b", "Uploading")},
       {{"uploading_resource_count", 1}, {"pending_resource_count", 1}, {"active_upload_uploading_resource_count", 1},
        {"active_upload_pending_resource_count", 1}}},
      {"audit texts exact",
       {resource("a", "failed", {{"error", "final file is missing"}}),
        resource("b", "failed", {{"error", "Final File Is Missing"}}),
        resource("c", "failed", {{"error", "final file is missing "}})},
       {{"failed_resource_count", 3}, {"audit_failed_resource_count", 1},
        {"active_upload_audit_failed_resource_count", 1}, {"active_upload_failed_resource_count", 3}}},
      {"sizes only as integers",
       {resource("a", "pending", {{"size", 10.0}}), resource("b", "pending", {{"size", "10"}}),
        resource("c", "pending", {{"size", -4}})},
       {{"total_bytes", 0}, {"resource_count", 3}}},
      {"rates only positive numbers",
       {resource("a", "uploading", {{"bytes_per_second", -5}}),
        resource("b", "uploading", {{"bytes_per_second", "100"}}),
        resource("c", "uploading", {{"bytes_per_second", 2}})},
       {{"active_resource_bytes_per_second", 2.0}, {"active_upload_bytes_per_second", 2.0}}},
      {"committing with all bytes is the active resource",
       {resource("a", "committing", {{"received_bytes", 10}, {"started_at", " 2024-06-01T09:59:00Z "}})},
       {{"active_resource_name", "a.jpg"}, {"active_resource_received_bytes", 10},
        {"active_resource_started_at", "2024-06-01T09:59:00Z"}, {"active_resource_updated_at", "2024-06-01T10:00:01Z"}}},
      {"pending with all bytes is not",
       {resource("a", "pending", {{"received_bytes", 10}})},
       {{"active_resource_name", nullptr}, {"active_resource_updated_at", nullptr}}},
      {"cancelled counts pending, not listed",
       {resource("a", "cancelled")},
       {{"pending_resource_count", 1}, {"active_upload_pending_resource_count", 1}, {"active_resources", json::array()}}},
      {"without upload_id outside the active upload",
       {resource("a", "verified", {{"upload_id", nullptr}})},
       {{"verified_resource_count", 1}, {"verified_bytes", 10}, {"active_upload_resource_count", 0},
        {"active_upload_completed_resource_count", 0}, {"active_upload_updated_at", nullptr}}},
      {"listed entry defaults",
       {resource("a", "verified", {{"filename", " "}, {"media_type", nullptr}, {"updated_at", nullptr}})},
       {{"active_resources",
         {{{"resource_id", "a"}, {"upload_id", kUpload}, {"filename", "Unknown resource"}, {"media_type", "unknown"},
           {"status", "verified"}, {"received_bytes", 0}, {"size", 10}, {"bytes_per_second", 0.0},
           {"updated_at", ""}}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases use the same folder, so storing has to drop the previous rows. The cancelled case
    // expects an empty active_resources, which would fail if b or c from an earlier case were
    // still there.
    store_resources(c.resources);
    // The record is const, and nlohmann's const operator[] requires the key to exist, so an
    // expected key must be one the serializer writes.
    const json got = record();
    for (auto it = c.expected.begin(); it != c.expected.end(); ++it) {
      // nlohmann compares numbers by value across its integer and floating types, so an expected
      // 25 matches an unsigned field.
      EXPECT_EQ(got[it.key()], it.value()) << it.key();
    }
  }
}

// Status decides the order first and time second: uploading, pending, failed, verified, each
// newest first. Those four groups hold three resources each and fill the twelve places. r15 is the
// newest of all but is committing, so it does not appear.
TEST_F(LocalStatusTest, ListedResourcesAreRankedNewestFirstAndCutToTwelve) {
  json resources = json::array();
  const std::vector<std::pair<std::string, std::string>> listed = {
      {"committing", "01"}, {"verified", "02"}, {"failed", "03"}, {"pending", "04"}, {"uploading", "05"},
      {"verifying", "06"},  {"verified", "07"}, {"failed", "08"}, {"pending", "09"}, {"uploading", "10"},
      {"pending", "11"},    {"uploading", "12"}, {"failed", "13"}, {"verified", "14"}, {"committing", "15"}};
  for (const auto& [status, n] : listed) {
    // The number serves as both id and seconds, so "12" becomes r12 at 10:00:12Z and the expected
    // ids show the time order directly. Two digits keep text order and time order the same.
    resources.push_back(resource("r" + n, status, {{"updated_at", "2024-06-01T10:00:" + n + "Z"}}));
  }
  store_resources(resources);
  std::vector<std::string> order;
  const json got = record();
  for (const json& entry : got["active_resources"]) order.push_back(entry["resource_id"]);
  EXPECT_THAT(order, ::testing::ElementsAre("r12", "r10", "r05", "r11", "r09", "r04", "r13", "r08", "r03", "r14",
                                            "r07", "r02"));
}

// Uploads a and b share the latest created_at and the greater id, b, wins. "0" is older, and z has
// a blank time, so its greater id does not help it. The desktop-ui device is left out of both the
// count and the choice although it was seen last, and its id is matched after trimming. That
// leaves k1 and k2, and k1 is chosen, the one with a last_seen_at.
TEST_F(LocalStatusTest, ActiveUploadDevicesAndSystemLabel) {
  store(json::parse(R"({
    "receiver_id": "r",
    "uploads": {"b": {"created_at": "2024-06-01T10:00:00Z"}, "a": {"created_at": "2024-06-01T10:00:00Z"},
                "0": {"created_at": "2024-05-01T10:00:00Z"}, "z": {"created_at": " "}},
    "devices": {
      "desktop-ui": {"client_device_id": " desktop-ui ", "last_seen_at": "2030-01-01T00:00:00Z"},
      "k1": {"client_device_id": "phone-1", "client_device_name": "Anna",
             "device_info": {"system_name": "iOS", "model": "iPhone", "model_identifier": "iPhone15,2"},
             "last_seen_at": "2024-06-01T09:00:00Z"},
      "k2": {"current_device_name": "Ben"}
    },
    "resources": {}})"));
  const json got = record();
  EXPECT_EQ(got["active_upload_id"], "b");
  EXPECT_EQ(got["active_upload_started_at"], kCreated);
  EXPECT_EQ(got["latest_upload_at"], kCreated);
  EXPECT_EQ(got["device_count"], 2);
  EXPECT_EQ(got["device_id"], "phone-1");
  EXPECT_EQ(got["device_name"], "Anna");
  EXPECT_EQ(got["device_model"], "iPhone");
  EXPECT_EQ(got["device_model_identifier"], "iPhone15,2");
  EXPECT_EQ(got["device_system_label"], "iOS");
  EXPECT_EQ(got["device_last_seen_at"], "2024-06-01T09:00:00Z");
  // These come from the real volume under the temporary folder and differ between machines, so the
  // type is checked instead of a number. A null would fail.
  EXPECT_TRUE(got["backup_volume_capacity_bytes"].is_number_unsigned());
  EXPECT_TRUE(got["backup_volume_available_bytes"].is_number_unsigned());

  // This desktop entry has no client_device_id, so its key alone must identify it. With no other
  // device and no uploads, the count is 0 and the descriptive fields are null.
  store(json::parse(R"({"receiver_id": "r", "devices": {"desktop-ui": {"last_seen_at": "2030-01-01T00:00:00Z"}},
                        "resources": {}})"));
  const json only_desktop = record();
  EXPECT_EQ(only_desktop["device_count"], 0);
  for (const char* key : {"device_id", "device_name", "device_info", "device_model", "device_system_label",
                          "device_last_seen_at", "active_upload_id", "latest_upload_at"}) {
    EXPECT_TRUE(only_desktop[key].is_null()) << key;
  }
}

// Passing 0 zeroes the counts and bytes but keeps the device name, upload id, times and listed
// resource filled in. The tests use this to show that a receiver without resources does not leak
// those values into the record. Passing 7 gives 700 total bytes and one device.
NativeReceiverStatus receiver_reporting(std::uint64_t resources) {
  NativeReceiverStatus status;
  status.receiver_url = "https://192.168.1.5:8765";
  status.port = 8765;
  status.uptime_seconds = 42;
  status.device_connected = true;
  status.resource_count = resources;
  status.total_bytes = resources * 100;
  status.device_count = resources > 0 ? 1 : 0;
  status.device_name = "Live Phone";
  status.active_upload_id = "up-2";
  status.active_upload_started_at = "2024-06-01T11:00:00Z";
  status.active_upload_resource_count = resources;
  status.latest_upload_at = "2024-06-01T11:00:00Z";
  native_receiver::state::ActiveResource listed;
  listed.resource_id = "live";
  listed.upload_id = "up-2";
  listed.status = "uploading";
  status.active_resources = {listed};
  return status;
}

TEST_F(LocalStatusTest, RunningReceiverReplacesFiguresOnlyWhenItReports) {
  // The index holds one resource of 10 bytes in up-1, so 7, 700 and up-2 below can have come from
  // the live report alone.
  store_resources(json::array({resource("a", "uploading", {{"received_bytes", 4}})}));
  const NativeReceiverStatus live = receiver_reporting(7);
  const json replaced = record(&live);
  EXPECT_EQ(replaced["resource_count"], 7);
  EXPECT_EQ(replaced["total_bytes"], 700);
  EXPECT_EQ(replaced["active_upload_id"], "up-2");
  EXPECT_EQ(replaced["active_upload_resource_count"], 7);
  EXPECT_EQ(replaced["latest_upload_at"], "2024-06-01T11:00:00Z");
  EXPECT_EQ(replaced["active_resources"].size(), 1u);
  EXPECT_EQ(replaced["device_name"], "Live Phone");
  EXPECT_EQ(replaced["receiver_port"], 8765);

  // Baseline from the index without a receiver, for comparison with the record of a receiver that
  // reports no resources.
  const json from_index = record();
  const NativeReceiverStatus silent = receiver_reporting(0);
  json quiet = record(&silent);
  EXPECT_EQ(quiet["device_connected"], true);
  EXPECT_EQ(quiet["receiver_url"], "https://192.168.1.5:8765");
  EXPECT_EQ(quiet["receiver_port"], 8765);
  EXPECT_EQ(quiet["receiver_uptime_seconds"], 42);
  EXPECT_EQ(quiet["receiver_running"], true);
  // The connection fields are taken from the receiver even when it has no resources, so they
  // differ from the baseline by design. Available bytes can change between the two calls through
  // other disk activity. Everything left must be equal, including keys added later.
  for (const char* key : {"device_connected", "receiver_url", "receiver_port", "receiver_uptime_seconds",
                          "receiver_running", "backup_volume_available_bytes"}) {
    quiet.erase(key);
  }
  json expected = from_index;
  for (const char* key : {"device_connected", "receiver_url", "receiver_port", "receiver_uptime_seconds",
                          "receiver_running", "backup_volume_available_bytes"}) {
    expected.erase(key);
  }
  EXPECT_EQ(quiet, expected);
}

TEST_F(LocalStatusTest, UnavailableFoldersShowFlagsAndNothingElse) {
  const platform::VolumeIdentity drive{1};
  const platform::VolumeIdentity system_disk{2};
  corvanta::testing::FakeVolumeEnv volumes;
  // Only the temporary folder is placed, and the paths below it are expected to resolve to the
  // same volume, system_disk.
  volumes.place(dir_.path(), system_disk);
  platform::ScopedEnv scoped(volumes);
  fs::create_directories(dir_.path() / "dir");
  corvanta::testing::write_file(dir_.path() / "file", "x");
  fs::create_directories(dir_.path() / "mnt");
  struct Case {
    const char* what;
    fs::path path;
    std::optional<platform::VolumeIdentity> identity;
    bool exists, mismatch, unmounted;
  };
  // The folder "dir" exists on volume 2 while volume 1 is recorded, which is a mismatch. The path
  // under mnt/drive is absent and what exists above it is on volume 2, not the recorded 1, so the
  // drive counts as unmounted. For mnt/gone the recorded volume is the one found, so the path is
  // plainly missing and neither flag is set.
  const std::vector<Case> cases = {
      {"missing", dir_.path() / "gone", std::nullopt, false, false, false},
      {"a regular file", dir_.path() / "file", std::nullopt, true, false, false},
      {"a directory on another volume", dir_.path() / "dir", drive, true, true, false},
      {"a drive not mounted", dir_.path() / "mnt" / "drive" / "space", drive, false, false, true},
      {"a missing path on the recorded volume", dir_.path() / "mnt" / "gone", system_disk, false, false, false},
  };
  // A live report with 7 resources is passed to every case, so the zero count and the empty URL
  // show that it is ignored for an unavailable folder.
  const NativeReceiverStatus live = receiver_reporting(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const desktop::BackupSpace s = make_space("s", "n", c.path.string(), c.identity);
    auto status = compute_backup_space_local_status(s, &live);
    ASSERT_OK(status);
    EXPECT_EQ(status->path_exists, c.exists);
    // Holds for "dir" as well, which is a directory on disk: a folder on the wrong volume is not
    // presented as usable.
    EXPECT_FALSE(status->path_is_directory);
    EXPECT_EQ(status->backup_volume_mismatch, c.mismatch);
    EXPECT_EQ(status->backup_volume_unmounted, c.unmounted);
    EXPECT_FALSE(status->receiver_running);
    EXPECT_EQ(status->resource_count, 0u);
    EXPECT_FALSE(status->receiver_url);
    EXPECT_FALSE(status->backup_volume_capacity_bytes);
    EXPECT_EQ(status->receiver_log_path, (c.path / ".corvanta" / "logs" / "receiver.log").string());
  }
  // Computing the status of a mismatched folder must not create the space's own subfolder on a
  // volume it does not belong to.
  EXPECT_FALSE(fs::exists(dir_.path() / "dir" / ".corvanta"));
}

// The folder exists but has no index, so a lookup that opened or created a database on demand
// would leave files behind.
TEST_F(LocalStatusTest, PollingWritesNothing) {
  fs::create_directories(root());
  for (int i = 0; i < 10; ++i) ASSERT_OK(compute_backup_space_local_status(space(), nullptr));
  EXPECT_FALSE(fs::exists(root() / ".corvanta"));
  EXPECT_TRUE(fs::is_empty(root()));
}

TEST_F(LocalStatusTest, OneDamagedPayloadFailsTheWholeAnswer) {
  store_resources(json::array({resource("a", "pending"), resource("b", "pending")}));
  // Edited with SQL because store() can write nothing but valid JSON. Only row b is broken, which
  // lets the test check that the error names it.
  native_receiver::state::testing::exec_sql(native_receiver::state::index_database_path(root()),
                                            "UPDATE resource_state SET payload = '{bad' WHERE resource_id = 'b'");
  desktop::DesktopSettings settings;
  // The healthy space comes first, so its status is already computable when the second one fails;
  // the call still returns the error and no partial list.
  settings.backup_spaces = {make_space("fine", "x", (dir_.path() / "other").string()), space()};
  fs::create_directories(dir_.path() / "other");
  desktop::BackupSpaceReceiverSessions sessions;
  EXPECT_THAT(collect_backup_space_local_statuses(settings, sessions),
              IsErrorWith(StartsWith("receiver resource b is damaged: ")));
  // Removes the damaged space. The remaining one has a folder without an index and still yields a
  // status.
  settings.backup_spaces.pop_back();
  auto one = collect_backup_space_local_statuses(settings, sessions);
  ASSERT_OK(one);
  EXPECT_EQ(one->size(), 1u);
  EXPECT_THAT(collect_backup_space_local_statuses(desktop::DesktopSettings{}, sessions), IsOkAndHolds(::testing::IsEmpty()));
}

// The writer commits states of 10, 20 and so on up to 300 resources, all pending. A poll that
// mixed two states could see a count that is not a multiple of ten, or a pending count that
// differs from the total.
TEST_F(LocalStatusTest, FiguresComeFromOneCommittedState) {
  // Puts an empty index in place before the threads start, so the first poll may find 0 resources,
  // which also satisfies the checks.
  store_resources(json::array());
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // Declared outside the loop so that each batch extends the last one; the ids run from r000 to
    // r299 without repeats.
    json resources = json::array();
    for (int batch = 0; batch < 30; ++batch) {
      for (int i = 0; i < 10; ++i) resources.push_back(resource(fmt::format("r{:03}", batch * 10 + i), "pending"));
      store_resources(resources);
    }
    done = true;
  });
  int polls = 0;
  // The second condition guarantees at least one poll even if the writer finishes before this
  // thread gets going.
  while (!done || polls == 0) {
    auto status = compute_backup_space_local_status(space(), nullptr);
    ASSERT_OK(status);
    EXPECT_EQ(status->resource_count % 10, 0u) << status->resource_count;
    EXPECT_EQ(status->pending_resource_count, status->resource_count);
    ++polls;
  }
  writer.join();
}

// Twelve stamped events alternate between two log files, each followed by a loopback status
// request that must not be shown. The result has to merge both files by time, drop duplicates,
// redact and keep the last eight.
TEST_F(LocalStatusTest, LogLinesAreTheLastEightOthersRedacted) {
  const fs::path logs = root() / ".corvanta" / "logs";
  fs::create_directories(logs);
  std::string receiver_log;
  std::string migrated_log;
  std::vector<std::string> others;
  for (int i = 0; i < 12; ++i) {
    const std::string stamp = fmt::format("[2024-06-01T10:00:{:02}Z]", i);
    const std::string other = stamp + " INFO upload_started file=IMG_" + std::to_string(i) + ".JPG";
    const std::string loopback = stamp + " INFO http_request peer=127.0.0.1:5000 path=/api/v1/status";
    (i % 2 == 0 ? receiver_log : migrated_log) += other + "\n" + loopback + "\n";
    others.push_back(other);
  }
  // Event 11 was written to the migrated log, so it now stands in both. Were both copies kept, the
  // last eight would start at event 5 instead of 4.
  receiver_log += others.back() + "\n";  // in both files
  // Last in its file but stamped an hour before the others, so ordering by stamp pushes it out of
  // the last eight.
  migrated_log += "[2024-06-01T09:00:00Z] bad byte \xff here\n";
  corvanta::testing::write_file(logs / "receiver.log", receiver_log);
  corvanta::testing::write_file(logs / "receiver-migrated-1.log", migrated_log);
  std::vector<std::string> expected;
  // Indexes 4 to 11 are the last eight of twelve events.
  for (std::size_t i = 4; i < others.size(); ++i) expected.push_back(diagnostics::redact_log_text(others[i]));
  // Guards the comparison below: if redaction left these lines as they were, the test could not
  // tell redacted output from raw.
  ASSERT_NE(expected.front(), others[4]);  // redaction did change the line
  auto status = compute_backup_space_local_status(space(), nullptr);
  ASSERT_OK(status);
  EXPECT_EQ(status->receiver_log_lines, expected);

  corvanta::testing::write_file(logs / "receiver.log", "");
  // Now the only line, so it must appear. The byte 0xff is not valid UTF-8 and is replaced by
  // U+FFFD, written as the bytes ef bf bd in the expected text.
  corvanta::testing::write_file(logs / "receiver-migrated-1.log", "[2024-06-01T09:00:00Z] bad byte \xff here\n");
  status = compute_backup_space_local_status(space(), nullptr);
  ASSERT_OK(status);
  EXPECT_EQ(status->receiver_log_lines,
            std::vector<std::string>{diagnostics::redact_log_text("[2024-06-01T09:00:00Z] bad byte \xef\xbf\xbd here")});
}

}  // namespace
}  // namespace corvanta::space_status
