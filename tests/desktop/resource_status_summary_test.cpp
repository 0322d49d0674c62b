#include "desktop/resource_status_summary.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "native_receiver/state/backup_layout.h"
#include "native_receiver/state/index_fixture.h"
#include "native_receiver/state/index_store.h"
#include "native_receiver/state/receiver_state.h"
#include "native_receiver/state/resource_deltas.h"
#include "support/expected_matchers.h"
#include "support/temp_dir.h"

namespace corvanta::desktop {
namespace {

namespace fs = std::filesystem;
namespace state = native_receiver::state;
using nlohmann::json;

constexpr const char* kActive = "up-2";

json summary_json(const ResourceStatusSummary& s) {
  json listed = json::array();
  for (const auto& r : s.active_resources) {
    listed.push_back({r.resource_id, r.upload_id, r.filename, r.media_type, r.status, r.received_bytes, r.size,
                      r.bytes_per_second, r.updated_at});
  }
  return {{"resource_count", s.resource_count},
          {"audit_failed", s.audit_failed_resource_count},
          {"total_bytes", s.total_bytes},
          {"received_bytes", s.received_bytes},
          {"verified", s.verified_resource_count},
          {"verified_bytes", s.verified_bytes},
          {"uploading", s.uploading_resource_count},
          {"failed", s.failed_resource_count},
          {"pending", s.pending_resource_count},
          {"rate", s.active_resource_bytes_per_second},
          {"active_name", s.active_resource_name.value_or("-")},
          {"active_received", s.active_resource_received_bytes},
          {"active_total", s.active_resource_total_bytes},
          {"active_started", s.active_resource_started_at.value_or("-")},
          {"active_updated", s.active_resource_updated_at.value_or("-")},
          {"upload_count", s.active_upload_resource_count},
          {"upload_audit_failed", s.active_upload_audit_failed_resource_count},
          {"upload_total", s.active_upload_total_bytes},
          {"upload_received", s.active_upload_received_bytes},
          {"upload_updated", s.active_upload_updated_at.value_or("-")},
          {"upload_completed", s.active_upload_completed_resource_count},
          {"upload_uploading", s.active_upload_uploading_resource_count},
          {"upload_failed", s.active_upload_failed_resource_count},
          {"upload_pending", s.active_upload_pending_resource_count},
          {"upload_rate", s.active_upload_bytes_per_second},
          {"listed", listed}};
}

// Resources of every kind the fold tells apart: padded and capitalised status
// words, audit and other errors, rates of every shape, sizes that are no
// integers, bytes beyond the size, equal and missing times, rows outside any
// upload, and more listed rows of the active upload than the list shows.
json mixed_resources() {
  const std::vector<std::string> statuses = {" verified", "verified",   "failed",    "pending",   "uploading",
                                             "verifying", "committing", "cancelled", "Uploading", " uploading "};
  const std::vector<json> rates = {1.25, -1, "7", 1e6, nullptr, 3};
  json resources = json::object();
  for (int i = 0; i < 90; ++i) {
    const std::string id = fmt::format("r-{:03}", i);
    json r = {{"resource_id", id},
              {"filename", fmt::format(" IMG_{}.JPG", i)},
              {"media_type", "image/jpeg"},
              {"status", statuses[i % statuses.size()]},
              {"size", i % 11 == 0 ? json(10.5) : json(100 + i)},
              {"received_bytes", (i * 37) % 220},
              {"updated_at", i % 13 == 0 ? "" : fmt::format("2024-06-01T10:00:{:02}Z", i % 20)},
              {"started_at", "2024-06-01T09:00:00Z"}};
    if (i % 17 != 0) r["upload_id"] = i % 3 == 0 ? kActive : "up-1";
    if (!rates[i % rates.size()].is_null()) r["bytes_per_second"] = rates[i % rates.size()];
    if (i % 4 == 2) r["error"] = i % 8 == 2 ? "final file is missing" : "network lost";
    resources[id] = std::move(r);
  }
  return resources;
}

class IndexedSummaryTest : public ::testing::Test {
 protected:
  IndexedSummaryTest() { fs::create_directories(root()); }

  fs::path root() const { return dir_.path() / "space"; }
  fs::path database() const { return state::index_database_path(root()); }

  void store(const json& resources) {
    json index = {{"receiver_id", "r"},
                  {"devices", json::object()},
                  {"uploads",
                   {{"up-1", {{"upload_id", "up-1"}, {"created_at", "2024-06-01T08:00:00Z"}}},
                    {kActive, {{"upload_id", kActive}, {"created_at", "2024-06-01T09:00:00Z"}}}}},
                  {"resources", resources}};
    ASSERT_OK(state::write_receiver_index_value(database(), std::move(index)));
  }

  json fold() {
    auto snapshot = state::open_receiver_status_snapshot(root());
    EXPECT_OK(snapshot);
    ResourceStatusSummary summary;
    summary.active_upload_id = kActive;
    EXPECT_OK(state::summarize_space_resources(
        *snapshot, [&](const json& resource) { add_resource_to_status_summary(summary, resource); }));
    order_active_resources(summary.active_resources);
    return summary_json(summary);
  }

  json indexed() {
    auto snapshot = state::open_receiver_status_snapshot(root());
    EXPECT_OK(snapshot);
    ResourceStatusSummary summary;
    summary.active_upload_id = kActive;
    EXPECT_OK(summarize_indexed_resources(*snapshot, summary));
    order_active_resources(summary.active_resources);
    return summary_json(summary);
  }

  corvanta::testing::TempDir dir_;
};

TEST_F(IndexedSummaryTest, EqualsTheFoldOfEveryPayloadThroughChangesAndAnUpgrade) {
  json resources = mixed_resources();
  store(resources);
  const json stored = fold();
  ASSERT_EQ(stored["listed"].size(), 12u);
  ASSERT_GT(stored["audit_failed"], 0);
  ASSERT_GT(stored["upload_rate"], 0.0);
  EXPECT_EQ(indexed(), stored);

  // The running receiver's deltas: a new row in transfer and rows that changed.
  state::NativeReceiverState receiver;
  receiver.backup_root = root();
  receiver.database_path = database();
  receiver.uploads[kActive].upload_id = kActive;
  auto typed = [&](const std::string& id, std::string status, std::uint64_t received, double rate) {
    state::NativeResource& r = receiver.resources[id];
    r.resource_id = id;
    r.upload_id = kActive;
    r.filename = id + ".MOV";
    r.media_type = "video/quicktime";
    r.status = std::move(status);
    r.size = 5000;
    r.received_bytes = received;
    r.bytes_per_second = rate;
    r.updated_at = "2024-06-01T10:00:59Z";
  };
  typed("r-new", "uploading", 1200, 4096.5);
  typed("r-003", "verified", 5000, 0.0);
  typed("r-004", "failed", 10, 0.0);
  receiver.resources["r-004"].error = "resource audit failed";
  const std::vector<std::string> changed = {"r-new", "r-003", "r-004"};
  ASSERT_OK(state::persist_resource_deltas(receiver, changed));
  const json after_deltas = fold();
  EXPECT_NE(after_deltas, stored);
  EXPECT_EQ(indexed(), after_deltas);

  // Rows taken out by a full store of the state without them.
  for (const char* gone : {"r-002", "r-009", "r-012", "r-030"}) resources.erase(gone);
  store(resources);
  EXPECT_EQ(indexed(), fold());

  // A file from before the status columns: theirs are the added defaults until
  // the open upgrades them from the payloads.
  state::testing::exec_sql(database(),
                           "UPDATE resource_state SET status = 'pending', received_bytes = 0, size = 0, "
                           "upload_id = '', updated_at = ''; PRAGMA user_version = 3;");
  const json upgraded = indexed();
  EXPECT_EQ(upgraded, fold());
  EXPECT_GT(upgraded["verified"], 0);
}

}  // namespace
}  // namespace corvanta::desktop
