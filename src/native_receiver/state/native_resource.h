// The records of what a receiver receives: NativeResource (one media file),
// NativeUpload (one accepted manifest, or the virtual "legacy-import" upload) and
// ActiveResource (the progress view of a resource in transfer), with their JSON
// forms. Plain values; the receiver state's maps own them, under the receiver lock.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "native_receiver/state/json_record.h"
#include "native_receiver/state/record_codec.h"

namespace corvanta::native_receiver::state {

inline constexpr std::string_view kStatusPending = "pending";
inline constexpr std::string_view kStatusUploading = "uploading";
inline constexpr std::string_view kStatusVerifying = "verifying";
inline constexpr std::string_view kStatusCommitting = "committing";
inline constexpr std::string_view kStatusVerified = "verified";
inline constexpr std::string_view kStatusFailed = "failed";

inline constexpr std::string_view kLegacyImportUploadId = "legacy-import";

// Fields in declaration order: the order of the typed JSON form and of the array form.
struct NativeResource {
  std::string resource_id;
  std::string upload_id;
  std::string asset_id;
  std::string resource_type;
  std::string filename;
  std::string media_type;
  std::uint64_t size = 0;
  std::string sha256;
  std::optional<std::string> captured_at;
  std::optional<double> location_latitude;
  std::optional<double> location_longitude;
  std::vector<std::string> album_titles;
  bool favorite = false;
  bool hidden = false;
  std::optional<std::string> captured_year;
  std::optional<std::string> captured_month;
  std::uint64_t received_bytes = 0;
  std::string status;
  std::string temp_path;
  std::optional<std::string> final_path;
  std::optional<std::string> storage_relative_path;
  std::optional<std::string> storage_date_source;
  std::optional<std::string> error;
  std::optional<std::string> started_at;
  std::uint64_t last_saved_received_bytes = 0;
  std::uint64_t last_saved_at_unix = 0;
  std::uint64_t speed_sample_received_bytes = 0;
  std::uint64_t speed_sample_at_unix_ms = 0;
  double bytes_per_second = 0.0;
  std::string updated_at;

  bool operator==(const NativeResource&) const = default;
};

struct NativeUpload {
  std::string upload_id;
  std::string device_id;
  std::string device_name;
  std::optional<nlohmann::json> device_info;
  std::optional<std::string> device_folder_name;
  std::string created_at;

  bool operator==(const NativeUpload&) const = default;
};

struct ActiveResource {
  std::string resource_id;
  std::string upload_id;
  std::string filename;
  std::string media_type;
  std::string status;
  std::uint64_t received_bytes = 0;
  std::uint64_t size = 0;
  double bytes_per_second = 0.0;
  std::string updated_at;

  bool operator==(const ActiveResource&) const = default;
};

// "uploading", "verifying" and "committing" mark a resource in transfer.
bool is_in_transfer_status(std::string_view status);

ActiveResource active_resource_from(const NativeResource& resource);

// Moves the speed sample and the smoothed rate for a commit that brings
// received_bytes to `new_end` at `now_unix_ms` (see the sample rules in the .cpp).
void update_transfer_speed(NativeResource& resource, std::uint64_t new_end, std::uint64_t now_unix_ms);

// Typed form appended to `out`; value form as a JSON object; readers of the object
// and array forms at the reader's position.
[[nodiscard]] WriteResult serialize_native_resource(const NativeResource& resource, std::string& out);
[[nodiscard]] std::expected<std::string, std::string> native_resource_to_json(const NativeResource& resource);
[[nodiscard]] ValueResult native_resource_to_value(const NativeResource& resource);
[[nodiscard]] std::expected<NativeResource, std::string> deserialize_native_resource(JsonReader& reader);

[[nodiscard]] WriteResult serialize_native_upload(const NativeUpload& upload, std::string& out);
[[nodiscard]] ValueResult native_upload_to_value(const NativeUpload& upload);
[[nodiscard]] std::expected<NativeUpload, std::string> deserialize_native_upload(JsonReader& reader);

[[nodiscard]] WriteResult serialize_active_resource(const ActiveResource& resource, std::string& out);

// How records that hold these reach them (record_codec.h).
inline WriteResult write_json(std::string& out, const NativeResource& v) { return serialize_native_resource(v, out); }
inline ValueResult json_value_of(const NativeResource& v) { return native_resource_to_value(v); }
inline ReadResult read_json(JsonReader& reader, NativeResource& v) {
  auto read = deserialize_native_resource(reader);
  if (!read) return std::unexpected(std::move(read.error()));
  v = std::move(*read);
  return {};
}
inline WriteResult write_json(std::string& out, const ActiveResource& v) {
  return serialize_active_resource(v, out);
}
inline WriteResult write_json(std::string& out, const NativeUpload& v) { return serialize_native_upload(v, out); }
inline ValueResult json_value_of(const NativeUpload& v) { return native_upload_to_value(v); }
inline ReadResult read_json(JsonReader& reader, NativeUpload& v) {
  auto read = deserialize_native_upload(reader);
  if (!read) return std::unexpected(std::move(read.error()));
  v = std::move(*read);
  return {};
}

}  // namespace corvanta::native_receiver::state
