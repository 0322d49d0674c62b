// A receiver state built in place in a temporary backup root: two paired
// phones, one upload of the first phone, and pending resources with their
// staging files, stored once in the index database.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <utility>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "native_receiver/api/receiver_response.h"
#include "native_receiver/state/backup_layout.h"
#include "native_receiver/state/device_token.h"
#include "native_receiver/state/file_hash.h"
#include "native_receiver/state/identifier.h"
#include "native_receiver/state/library_index.h"
#include "native_receiver/state/receiver_persist.h"
#include "native_receiver/state/receiver_state.h"
#include "platform/env.h"
#include "support/expected_matchers.h"
#include "support/temp_dir.h"

namespace corvanta::native_receiver::uploads::testing {

// These are whole Authorization values, scheme included, so tests can send them as they are. The
// state stores just a hash of the part after "Bearer ", which add_device cuts off.
inline constexpr std::string_view kPhoneToken = "Bearer cvt_phone_a_token";
inline constexpr std::string_view kOtherPhoneToken = "Bearer cvt_phone_b_token";
inline constexpr std::string_view kUploadId = "upload-1";

// A view and not a copy: the text must outlive the span. The cast goes through an unsigned byte
// type, so bytes above 127 arrive unchanged.
inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Reads the in-memory body, so it suits JSON answers and not ones served from a file. Invalid JSON
// throws and fails the test.
inline nlohmann::json body_json(const api::ReceiverResponse& response) {
  return nlohmann::json::parse(response.body);
}

// Plenty of free space, a settable wall clock, a monotonic clock that can be
// moved ahead, and syncs of staging files that can be made to fail.
class UploadTestEnv : public platform::EnvWrapper {
 public:
  UploadTestEnv() : EnvWrapper(platform::posix_env()) {}

  std::chrono::system_clock::time_point system_now() override {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(now_ms.load()));
  }
  // The real monotonic clock plus an offset. Time still runs, and a test can jump ahead past a
  // timeout without waiting for it.
  std::chrono::steady_clock::time_point steady_now() override {
    return target().steady_now() + std::chrono::seconds(steady_ahead_s.load());
  }
  std::expected<void, platform::IoError> sync(int fd) override {
    std::error_code unread;
    // sync is given just a descriptor, so its path is looked up through the Linux /proc links. If
    // that fails the path is empty and matches no staging file.
    const auto synced_path =
        std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), unread);
    // A staging file lies at <staging folder>/<upload>/<resource>, so the name two levels up
    // identifies it. Syncs of other files, such as the database, do not use up the failures.
    if (synced_path.parent_path().parent_path().filename() == state::kStagingDirName &&
        failing_syncs.load() > 0) {
      // Each failed sync takes one off the count, so a value of 2 fails two staging syncs and lets
      // the third through to the real system.
      failing_syncs.fetch_sub(1);
      return std::unexpected(platform::io_error_from_errno(EIO));
    }
    // A new folder's sync into its parent may come under the lock (the log's folder).
    if (during_sync && !std::filesystem::is_directory(synced_path, unread)) std::exchange(during_sync, nullptr)();
    return target().sync(fd);
  }
  std::expected<platform::FreeSpace, platform::IoError> free_space(
      const std::filesystem::path&) override {
    return platform::FreeSpace{std::uint64_t{1} << 50, std::uint64_t{1} << 51};
  }

  std::atomic<std::int64_t> now_ms{1'762'070'400'000};  // 2025-11-02T08:00:00Z
  std::atomic<std::int64_t> steady_ahead_s{0};
  std::atomic<int> failing_syncs{0};
  // The hook is cleared before it is called, so a sync made from inside it does not start it
  // again.
  std::function<void()> during_sync;  // runs once, at a file's sync, outside the receiver lock
  std::expected<void, platform::IoError> rename_noreplace(const std::filesystem::path& from,
                                                          const std::filesystem::path& to) override {
    // The hook gets the target path just before the real rename. A test can create a file there
    // and so play a rival that takes the name at the last moment.
    if (before_rename) std::exchange(before_rename, nullptr)(to);
    return target().rename_noreplace(from, to);
  }
  std::function<void(const std::filesystem::path&)> before_rename;  // runs once
};

// Holds the state in a shared, locked cell, unlike a plain state object. Tests go through
// with_state or take copies, so they can run beside code that uses the same cell from another
// thread.
class UploadFixture : public ::testing::Test {
 protected:
  UploadFixture() : shared_(std::make_shared<state::ReceiverStateCell>()) {
    // root() is a subfolder that does not exist yet; this call creates it along with the staging
    // folder, and it must come before anything is stored there.
    std::filesystem::create_directories(state::staging_dir(root()));
    // The lock is held to the end of the constructor. add_device and add_upload take the locked
    // state as an argument and do not lock, so they work here and inside with_state alike.
    auto guard = shared_->lock();
    state::NativeReceiverState& state = **guard;
    state.backup_root = root();
    state.staging_root = state::staging_dir(root());
    state.database_path = state::index_database_path(root());
    state.archive_rule = "yyyy-mm";
    add_device(state, "phone-a", kPhoneToken);
    add_device(state, "phone-b", kOtherPhoneToken);
    add_upload(state, std::string(kUploadId), "phone-a");
    add_upload(state, "upload-b", "phone-b");
  }

  std::filesystem::path root() const { return dir_.path() / "space"; }

  static void add_device(state::NativeReceiverState& state, const std::string& id,
                         std::string_view bearer) {
    state.devices[id].client_device_id = id;
    state.devices[id].client_device_name = id;
    // Drops the 7 characters of "Bearer " and stores the hash as the key to the device id. A token
    // without that prefix would lose its first 7 characters.
    state.token_hashes[state::hash_device_token(bearer.substr(7))] = id;
  }

  static void add_upload(state::NativeReceiverState& state, const std::string& id,
                         const std::string& device) {
    // Indexing creates the upload or reuses one with the same id, in which case the fields set
    // below are overwritten and the others kept.
    state::NativeUpload& upload = state.uploads[id];
    upload.upload_id = id;
    upload.device_id = device;
    upload.device_name = device;
    upload.created_at = "2025-11-02T08:00:00Z";
  }

  // The staging file of a resource: the staging folder, the upload id, the resource id.
  std::filesystem::path staging_path(std::string_view upload_id, std::string_view resource_id) {
    // Both ids go through the path identifier validation, so a test with an unusable id shows up
    // here as a failed expectation.
    auto upload = state::validate_path_identifier(upload_id, "upload_id");
    auto resource = state::validate_path_identifier(resource_id, "resource_id");
    EXPECT_TRUE(upload && resource);
    return state::staging_dir(root()) / *upload / *resource;
  }

  // A pending resource expecting `content`; the index is rewritten with it.
  void add_resource(const std::string& id, std::string_view content, std::string filename = "IMG_0001.HEIC",
                    std::string upload_id = std::string(kUploadId)) {
    // Everything happens under one lock, including the write to the database, so no other user of
    // the cell sees a resource that is not stored yet. Size and hash come from the content, but
    // the content itself is not written: a test has to send it or create the staging file.
    with_state([&](state::NativeReceiverState& state) {
      state::NativeResource& resource = state.resources[id];
      resource.resource_id = id;
      resource.upload_id = upload_id;
      resource.asset_id = id;
      resource.resource_type = "photo";
      resource.filename = std::move(filename);
      resource.media_type = "image/heic";
      resource.size = content.size();
      resource.sha256 = state::sha256_hex(content);
      resource.status = state::kStatusPending;
      resource.temp_path = staging_path(upload_id, id).string();
      resource.updated_at = "2025-11-02T08:00:00Z";
      store(state);
    });
  }

  // The caller must hold the lock. The library index is rebuilt from the maps first, so it already
  // includes the latest change when the state is persisted.
  static void store(state::NativeReceiverState& state) {
    state::rebuild_library_index(state.library_index, state.resources, state.uploads,
                                 state.cleanup_events);
    ASSERT_OK(state::persist_receiver_index(state));
  }

  // Runs the work while the lock is held, so it must not call with_state or resource() again, and
  // no reference to the state should be kept after it returns. If the lock cannot be had, the
  // assertion leaves this function and the work does not run.
  template <typename F>
  void with_state(F&& work) {
    auto guard = shared_->lock();
    ASSERT_TRUE(guard.has_value());
    work(**guard);
  }

  // Returns a copy, which stays valid after the lock is released but does not follow later
  // changes. An unknown id makes at() throw.
  state::NativeResource resource(const std::string& id) {
    state::NativeResource copy;
    with_state([&](state::NativeReceiverState& state) { copy = state.resources.at(id); });
    return copy;
  }

  std::string receiver_log() { return corvanta::testing::read_file(state::receiver_log_path(root())); }

  // Declared in this order so that env_ exists before scoped_env_ installs it and is still there
  // when scoped_env_ is destroyed.
  UploadTestEnv env_;
  platform::ScopedEnv scoped_env_{env_};
  corvanta::testing::TempDir dir_;
  state::SharedReceiverState shared_;
};

}  // namespace corvanta::native_receiver::uploads::testing
