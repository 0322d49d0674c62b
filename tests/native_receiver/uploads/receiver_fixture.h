// A receiver state on a temporary backup folder, with a fake clock and a
// free-space probe the test sets, for the upload handlers.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "native_receiver/state/backup_layout.h"
#include "native_receiver/state/receiver_state.h"
#include "platform/env.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace corvanta::native_receiver::uploads {

// The system clock at a fixed moment and a free-space answer the test sets;
// every other call goes to the real system.
class UploadTestEnv : public testing::FakeClockEnv {
 public:
  UploadTestEnv() : FakeClockEnv(testing::unix_time(1717243200)) {}  // 2024-06-01T12:00:00Z

  // The path is noted before the error is returned, so a test can see which folder was probed even
  // when the probe fails.
  std::expected<platform::FreeSpace, platform::IoError> free_space(
      const std::filesystem::path& path) override {
    probed_path = path;
    if (free_space_error.has_value()) return std::unexpected(*free_space_error);
    return platform::FreeSpace{available_bytes, available_bytes};
  }

  // A failure wins over a fixed fill, and without either the base class supplies the bytes. A
  // fixed fill makes generated values predictable, and repeated calls then give the same bytes,
  // which lets a test provoke a collision.
  std::expected<void, platform::IoError> secure_random(std::span<std::uint8_t> out) override {
    if (fail_random) return std::unexpected(platform::io_error_from_errno(EIO));
    if (random_fill.has_value()) {
      std::fill(out.begin(), out.end(), *random_fill);
      return {};
    }
    return FakeClockEnv::secure_random(out);
  }

  // One tebibyte, 2 to the power of 40 bytes. A test lowers it to make the backup folder look
  // full.
  std::uint64_t available_bytes = std::uint64_t{1} << 40;
  bool fail_random = false;
  std::optional<std::uint8_t> random_fill;  // every random byte, when set
  std::optional<platform::IoError> free_space_error;
  // Empty until something asks for free space, so it also tells whether the probe took place at
  // all.
  std::optional<std::filesystem::path> probed_path;
};

// Base for handler tests that work on a plain state object: tests change state_ directly, with no
// lock, and the helpers here write nothing to the index database.
class ReceiverFixture : public ::testing::Test {
 protected:
  static constexpr std::string_view kPhone = "phone-1";

  // Handlers reach the clock, random bytes and disk space through the installed environment, so
  // env_ is put in place before any state is filled in.
  ReceiverFixture() : scope_(env_) {
    state_.receiver_id = "receiver-1";
    state_.backup_root = dir_.path();
    state_.staging_root = state::staging_dir(dir_.path());
    state_.database_path = state::index_database_path(dir_.path());
    state_.archive_rule = "yyyy-mm";
    // Only the staging folder is made up front. Upload folders and the dated archive folders
    // appear when a helper or the tested code creates them.
    std::filesystem::create_directories(state_.staging_root);
    state::NativeDevice phone;
    phone.client_device_id = std::string(kPhone);
    phone.client_device_name = "Phone";
    phone.paired_at = "2024-05-01T00:00:00Z";
    state_.devices.emplace(phone.client_device_id, phone);
  }

  // A stored upload of `device_id`.
  state::NativeUpload& add_upload(const std::string& upload_id,
                                  std::string_view device_id = kPhone) {
    state::NativeUpload upload;
    upload.upload_id = upload_id;
    upload.device_id = std::string(device_id);
    upload.device_name = "Phone";
    upload.created_at = "2024-05-02T00:00:00Z";
    // Adding an id again replaces the earlier upload. The returned reference is to the stored
    // record, so edits made through it are seen by the handlers.
    return state_.uploads.insert_or_assign(upload_id, upload).first->second;
  }

  // A resource of `upload_id`; pending with nothing received unless changed.
  state::NativeResource& add_resource(const std::string& resource_id, const std::string& upload_id,
                                      std::uint64_t size = 10) {
    state::NativeResource resource;
    resource.resource_id = resource_id;
    resource.upload_id = upload_id;
    resource.asset_id = "asset-" + resource_id;
    resource.resource_type = "photo";
    resource.filename = resource_id + ".jpg";
    resource.media_type = "image/jpeg";
    resource.size = size;
    // Has the length of a SHA-256 in hex but is not computed from any content. A test that depends
    // on the hash must set the real one.
    resource.sha256 = std::string(64, 'a');
    resource.status = "pending";
    // Only the path is recorded; neither the upload folder nor the file is created here.
    resource.temp_path = (state_.staging_root / upload_id / resource_id).string();
    resource.updated_at = "2024-05-02T00:00:00Z";
    return state_.resources.insert_or_assign(resource_id, resource).first->second;
  }

  // Files `resource` as verified at backup_root/2024/05/<filename> holding `bytes`.
  void file_as_verified(state::NativeResource& resource, std::string_view bytes) {
    // The target is named after resource.filename, so two resources with equal file names would
    // share one file. A test that wants another name on disk must set it before this call.
    std::filesystem::path folder = dir_.path() / "2024" / "05";
    std::filesystem::create_directories(folder);
    std::filesystem::path final_path = folder / resource.filename;
    testing::write_file(final_path, bytes);
    // Size and received count both come from the bytes written, which keeps the record in step
    // with the file. The hash is not touched.
    resource.size = bytes.size();
    resource.received_bytes = bytes.size();
    resource.status = "verified";
    resource.final_path = final_path.string();
    resource.storage_relative_path = "2024/05/" + resource.filename;
    resource.storage_date_source = "captured_at";
  }

  std::string receiver_log() { return testing::read_file(state::receiver_log_path(dir_.path())); }

  // The order of these members matters. The scope refers to env_, so it must be declared after it:
  // it is then built later and destroyed first, while env_ still exists.
  testing::TempDir dir_;
  UploadTestEnv env_;
  platform::ScopedEnv scope_;
  state::NativeReceiverState state_;
};

// One manifest entry, and a manifest of phone-1 listing `resources`.
inline nlohmann::json manifest_resource(const std::string& id, std::uint64_t size,
                                        const std::string& sha256) {
  // There is no media_type key, so the receiver has to manage without one. The hash is used as
  // given, which lets a test send a wrong or malformed value.
  return nlohmann::json{{"resource_id", id},
                        {"asset_id", "asset-" + id},
                        {"resource_type", "photo"},
                        {"filename", id + ".jpg"},
                        {"size", size},
                        {"sha256", sha256}};
}

// The device id is that of the phone ReceiverFixture pairs. The resources value goes in unchecked,
// so a test can also pass something that is not an array.
inline nlohmann::json manifest_of(nlohmann::json resources) {
  return nlohmann::json{{"device_id", "phone-1"},
                        {"device_name", "Anna's iPhone"},
                        {"resources", std::move(resources)}};
}

}  // namespace corvanta::native_receiver::uploads
