/*
 * Gives the resource, upload and progress records their JSON forms and holds the logic that feeds
 * the progress view. Each record has a table of its fields, and the functions at the end hand that
 * table to the shared codec. update_transfer_speed keeps its sample and its smoothed rate inside
 * the NativeResource itself, so they are stored with it, and active_resource_from copies the rate
 * out for display. Nothing here takes a lock, so callers must hold the receiver lock while a
 * resource is read or changed.
 */
#include "native_receiver/state/native_resource.h"

#include <cmath>
#include <tuple>

namespace corvanta::native_receiver::state {

using enum WhenAbsent;

template <>
struct RecordTraits<NativeResource> {
  using R = NativeResource;
  static constexpr std::string_view type_text = "struct NativeResource";
  static constexpr std::string_view length_text = "struct NativeResource with 30 elements";
  // The order follows the struct and is also the order of the array form, so a new member belongs
  // at the same place in both, with the 30 above raised to match. The speed sample and the
  // last-saved counters carry kDefault, unlike `received_bytes`, `status` and `temp_path`, which
  // name no absence rule.
  static constexpr auto fields = std::tuple{
      Field<R, std::string>{"resource_id", &R::resource_id},
      Field<R, std::string>{"upload_id", &R::upload_id},
      Field<R, std::string>{"asset_id", &R::asset_id},
      Field<R, std::string>{"resource_type", &R::resource_type},
      Field<R, std::string>{"filename", &R::filename},
      Field<R, std::string>{"media_type", &R::media_type},
      Field<R, std::uint64_t>{"size", &R::size},
      Field<R, std::string>{"sha256", &R::sha256},
      Field<R, std::optional<std::string>>{"captured_at", &R::captured_at, kRequiredInArray},
      Field<R, std::optional<double>>{"location_latitude", &R::location_latitude, kDefault},
      Field<R, std::optional<double>>{"location_longitude", &R::location_longitude, kDefault},
      Field<R, std::vector<std::string>>{"album_titles", &R::album_titles, kDefault},
      Field<R, bool>{"favorite", &R::favorite, kDefault},
      Field<R, bool>{"hidden", &R::hidden, kDefault},
      Field<R, std::optional<std::string>>{"captured_year", &R::captured_year, kDefault},
      Field<R, std::optional<std::string>>{"captured_month", &R::captured_month, kDefault},
      Field<R, std::uint64_t>{"received_bytes", &R::received_bytes},
      Field<R, std::string>{"status", &R::status},
      Field<R, std::string>{"temp_path", &R::temp_path},
      Field<R, std::optional<std::string>>{"final_path", &R::final_path, kRequiredInArray},
      Field<R, std::optional<std::string>>{"storage_relative_path", &R::storage_relative_path, kDefault},
      Field<R, std::optional<std::string>>{"storage_date_source", &R::storage_date_source, kDefault},
      Field<R, std::optional<std::string>>{"error", &R::error, kRequiredInArray},
      Field<R, std::optional<std::string>>{"started_at", &R::started_at, kDefault},
      Field<R, std::uint64_t>{"last_saved_received_bytes", &R::last_saved_received_bytes, kDefault},
      Field<R, std::uint64_t>{"last_saved_at_unix", &R::last_saved_at_unix, kDefault},
      Field<R, std::uint64_t>{"speed_sample_received_bytes", &R::speed_sample_received_bytes, kDefault},
      Field<R, std::uint64_t>{"speed_sample_at_unix_ms", &R::speed_sample_at_unix_ms, kDefault},
      Field<R, double>{"bytes_per_second", &R::bytes_per_second, kDefault},
      Field<R, std::string>{"updated_at", &R::updated_at},
  };
};

template <>
struct RecordTraits<NativeUpload> {
  using R = NativeUpload;
  static constexpr std::string_view type_text = "struct NativeUpload";
  static constexpr std::string_view length_text = "struct NativeUpload with 6 elements";
  // Both device fields that are optional in the struct carry kDefault; the ids, the name and the
  // creation time name no rule.
  static constexpr auto fields = std::tuple{
      Field<R, std::string>{"upload_id", &R::upload_id},
      Field<R, std::string>{"device_id", &R::device_id},
      Field<R, std::string>{"device_name", &R::device_name},
      Field<R, std::optional<nlohmann::json>>{"device_info", &R::device_info, kDefault},
      Field<R, std::optional<std::string>>{"device_folder_name", &R::device_folder_name, kDefault},
      Field<R, std::string>{"created_at", &R::created_at},
  };
};

template <>
struct RecordTraits<ActiveResource> {
  using R = ActiveResource;
  static constexpr std::string_view type_text = "struct ActiveResource";
  static constexpr std::string_view length_text = "struct ActiveResource with 9 elements";
  // Must list the same nine members, in the same order, as the struct. No field names an absence
  // rule, and this record has only a writer below, no reader.
  static constexpr auto fields = std::tuple{
      Field<R, std::string>{"resource_id", &R::resource_id},
      Field<R, std::string>{"upload_id", &R::upload_id},
      Field<R, std::string>{"filename", &R::filename},
      Field<R, std::string>{"media_type", &R::media_type},
      Field<R, std::string>{"status", &R::status},
      Field<R, std::uint64_t>{"received_bytes", &R::received_bytes},
      Field<R, std::uint64_t>{"size", &R::size},
      Field<R, double>{"bytes_per_second", &R::bytes_per_second},
      Field<R, std::string>{"updated_at", &R::updated_at},
  };
};

// Compares the exact, case-sensitive text. Pending, verified and failed give false, and so does an
// empty or unknown status, which is possible because the field is a plain string.
bool is_in_transfer_status(std::string_view status) {
  return status == kStatusUploading || status == kStatusVerifying || status == kStatusCommitting;
}

// The values are matched to ActiveResource by position, not by name. Most are strings, so swapping
// two of them, or reordering the struct, would compile and show the wrong text. The result is a
// copy that later changes to the resource do not reach.
ActiveResource active_resource_from(const NativeResource& r) {
  return ActiveResource{r.resource_id, r.upload_id,      r.filename,         r.media_type, r.status,
                        r.received_bytes, r.size, r.bytes_per_second, r.updated_at};
}

// A new sample starts when there is none or the count went back; samples closer
// than 200 ms apart change nothing; an idle 1.5 s drops the rate to 0.
void update_transfer_speed(NativeResource& r, std::uint64_t new_end, std::uint64_t now_unix_ms) {
  // Byte count and time must move together, since the next rate divides the difference of one by
  // the difference of the other.
  auto restart_sample = [&] {
    r.speed_sample_received_bytes = new_end;
    r.speed_sample_at_unix_ms = now_unix_ms;
  };
  // A time of 0 marks that no sample exists, which is the state of a new resource. A count below
  // the sample, for example after a transfer starts over, would make the unsigned subtraction
  // further down wrap to a huge number, so it is caught here.
  if (r.speed_sample_at_unix_ms == 0 || new_end < r.speed_sample_received_bytes) {
    restart_sample();
    r.bytes_per_second = 0.0;
    return;
  }
  // If the clock was set back, the elapsed time becomes 0 instead of wrapping, and the call ends
  // at the next check.
  std::uint64_t elapsed = now_unix_ms >= r.speed_sample_at_unix_ms ? now_unix_ms - r.speed_sample_at_unix_ms : 0;
  // The sample stays where it is, so the bytes are not lost: with commits at 100 ms and 250 ms
  // after it, the first is skipped and the second is measured over the full 250 ms. It also keeps
  // the divisor below from being 0.
  if (elapsed < 200) return;
  if (new_end > r.speed_sample_received_bytes) {
    // The factor 1000 turns bytes per millisecond into bytes per second: 500000 new bytes in 500
    // ms give 1000000.
    double rate = static_cast<double>(new_end - r.speed_sample_received_bytes) * 1000.0 /
                  static_cast<double>(elapsed);
    // Blending needs a usable earlier rate. After a 0 the new rate is taken whole, as mixing would
    // show only 65 percent of it, and an infinite or NaN value would otherwise carry over into
    // each later result.
    bool smooth = std::isfinite(r.bytes_per_second) && r.bytes_per_second > 0.0;
    // With a new rate of 1000000 and an earlier one of 2000000 the result is 650000 + 700000 =
    // 1350000, so a change shows quickly without jumping all the way.
    r.bytes_per_second = smooth ? 0.65 * rate + 0.35 * r.bytes_per_second : rate;
  } else if (elapsed >= 1500) {
    // The count equals the sample here, because a lower one has already returned above.
    r.bytes_per_second = 0.0;
  }
  // The next rate then covers only the bytes and time after this call.
  restart_sample();
}

WriteResult serialize_native_resource(const NativeResource& resource, std::string& out) {
  return write_record_json(out, resource);
}

std::expected<std::string, std::string> native_resource_to_json(const NativeResource& resource) {
  std::string out;
  // Only saves early reallocations; a longer record still grows the string.
  out.reserve(128);
  // On failure the local text is dropped, so the caller receives the error alone and no partial
  // JSON.
  if (auto written = serialize_native_resource(resource, out); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return out;
}

ValueResult native_resource_to_value(const NativeResource& resource) { return record_json_value(resource); }

// Starts at the reader's position and accepts the object or the array form, so it also serves
// resources nested in the stored state.
std::expected<NativeResource, std::string> deserialize_native_resource(JsonReader& reader) {
  return read_record_json<NativeResource>(reader);
}

WriteResult serialize_native_upload(const NativeUpload& upload, std::string& out) {
  return write_record_json(out, upload);
}

ValueResult native_upload_to_value(const NativeUpload& upload) { return record_json_value(upload); }

std::expected<NativeUpload, std::string> deserialize_native_upload(JsonReader& reader) {
  return read_record_json<NativeUpload>(reader);
}

// Appends to `out`, which lets the progress view be written straight into a larger document.
WriteResult serialize_active_resource(const ActiveResource& resource, std::string& out) {
  return write_record_json(out, resource);
}

}  // namespace corvanta::native_receiver::state
