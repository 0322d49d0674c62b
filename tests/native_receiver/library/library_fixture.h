// A receiver state on a temporary backup folder with a real index database, and
// verbs to fill it with uploads, resources and cleanup events, store it, and ask
// the library routes through the real router as a phone or the Desktop session.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "native_receiver/library/library_resource_query.h"
#include "native_receiver/state/device_token.h"
#include "native_receiver/runtime/router.h"
#include "native_receiver/state/backup_layout.h"
#include "native_receiver/state/index_schema.h"
#include "native_receiver/state/library_index.h"
#include "native_receiver/state/receiver_persist.h"
#include "native_receiver/state/receiver_state.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace corvanta::native_receiver::library {

inline constexpr std::string_view kPhoneToken = "cvt_phone-token-0123456789abcdefghijklmnopqrstu";
inline constexpr std::string_view kDesktopToken = "cvt_desktop-token-0123456789abcdefghijklmnopq";

class LibraryFixture : public ::testing::Test {
 protected:
  LibraryFixture()
      : env_(testing::unix_time(1717243200)),
        scope_(env_),
        shared_(std::make_shared<state::ReceiverStateCell>()) {
    state::NativeReceiverState& s = state();
    s.receiver_id = "receiver-1";
    s.backup_root = dir_.path();
    s.staging_root = state::staging_dir(dir_.path());
    s.database_path = state::index_database_path(dir_.path());
    s.archive_rule = "yyyy-mm";
    std::filesystem::create_directories(s.staging_root);
    s.token_hashes[state::hash_device_token(kPhoneToken)] = "phone-1";
    s.token_hashes[state::hash_device_token(kDesktopToken)] = std::string(state::kDesktopClientId);
  }

  // The state behind the lock; tests run on one thread and never hold the lock.
  state::NativeReceiverState& state() { return **shared_->lock(); }

  state::NativeUpload& add_upload(const std::string& upload_id, const std::string& device_id,
                                  const std::string& created_at = "2024-05-02T00:00:00Z") {
    state::NativeUpload upload;
    upload.upload_id = upload_id;
    upload.device_id = device_id;
    upload.device_name = device_id + " name";
    upload.created_at = created_at;
    return state().uploads.insert_or_assign(upload_id, upload).first->second;
  }

  // A verified, stored photo of `upload_id`.
  state::NativeResource& add_resource(const std::string& resource_id, const std::string& upload_id,
                                      std::uint64_t size = 100,
                                      const std::string& updated_at = "2024-05-03T00:00:00Z") {
    state::NativeResource r;
    r.resource_id = resource_id;
    r.upload_id = upload_id;
    r.asset_id = "asset-" + resource_id;
    r.resource_type = "photo";
    r.filename = "IMG_" + resource_id + ".JPG";
    r.media_type = "image/jpeg";
    r.size = size;
    r.received_bytes = size;
    r.sha256 = std::string(64, 'a');
    r.captured_at = "2024-05-01T10:00:00Z";
    r.status = std::string(state::kStatusVerified);
    r.temp_path = (dir_ / ".corvanta" / "tmp" / resource_id).string();
    r.final_path = (dir_ / "2024" / "05" / r.filename).string();
    r.storage_relative_path = "2024/05/" + r.filename;
    r.updated_at = updated_at;
    return state().resources.insert_or_assign(resource_id, r).first->second;
  }

  void add_cleanup_event(std::vector<std::string> resource_ids) {
    state::NativeCleanupEvent event;
    event.cleanup_event_id = "cleanup-" + std::to_string(state().cleanup_events.size());
    event.resource_ids = std::move(resource_ids);
    state().cleanup_events.push_back(std::move(event));
  }

  // Rebuilds the library index and stores the whole state in the index database.
  void store() {
    state::NativeReceiverState& s = state();
    state::rebuild_library_index(s.library_index, s.resources, s.uploads, s.cleanup_events);
    auto stored = state::persist_receiver_index(s);
    ASSERT_TRUE(stored.has_value()) << stored.error();
  }

  // GET `target` through the real router.
  std::pair<std::uint16_t, std::string> get_raw(std::string target,
                                                std::optional<std::string_view> token) {
    api::ReceiverRequest request{"GET", std::move(target), {}, {}};
    if (token) request.headers["authorization"] = "Bearer " + std::string(*token);
    api::ReceiverResponse response = runtime::route_request(std::move(request), shared_, "127.0.0.1:5000");
    return {response.status, std::string(response.body.begin(), response.body.end())};
  }

  std::pair<std::uint16_t, nlohmann::json> get(std::string target,
                                               std::optional<std::string_view> token = kPhoneToken) {
    auto [status, body] = get_raw(std::move(target), token);
    return {status, nlohmann::json::parse(body, nullptr, false)};
  }

  // query_library_resources on the state, failing the test on an error.
  nlohmann::json query(const LibraryResourceQuery& q, bool desktop_session = false) {
    auto reply = query_library_resources(state(), q, desktop_session);
    EXPECT_TRUE(reply.has_value()) << reply.error();
    return reply.value_or(nlohmann::json());
  }

  // The resource ids of a page, in page order.
  static std::vector<std::string> ids_of(const nlohmann::json& page) {
    std::vector<std::string> ids;
    for (const auto& row : page["resources"]) ids.push_back(row["resource_id"]);
    return ids;
  }

  testing::TempDir dir_;
  testing::FakeClockEnv env_;
  platform::ScopedEnv scope_;
  state::SharedReceiverState shared_;
};

}  // namespace corvanta::native_receiver::library
