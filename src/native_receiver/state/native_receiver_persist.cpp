/*
 * Converts the whole stored receiver state to JSON and back, together with the cleanup events it
 * holds. The state's table names only its top-level members; the devices, uploads, resources and
 * events inside them go through the overloads that their headers declare. The cleanup event
 * functions work on a shared output or reader, as a nested record needs, while those for the state
 * take or return a complete document.
 */
#include "native_receiver/state/native_receiver_persist.h"

#include <tuple>

namespace corvanta::native_receiver::state {

using enum WhenAbsent;

template <>
struct RecordTraits<NativeCleanupEvent> {
  using R = NativeCleanupEvent;
  static constexpr std::string_view type_text = "struct NativeCleanupEvent";
  static constexpr std::string_view length_text = "struct NativeCleanupEvent with 19 elements";
  // Array input is matched by position: counting from 0, `captured_at` is 10, `hidden` is 15 and
  // `audited_at` is 16. A member added in the middle would shift the ones after it, and the 19 in
  // the text above would have to follow.
  static constexpr auto fields = std::tuple{
      Field<R, std::string>{"cleanup_event_id", &R::cleanup_event_id},
      Field<R, std::string>{"upload_id", &R::upload_id},
      Field<R, std::string>{"asset_id", &R::asset_id},
      Field<R, std::string>{"device_id", &R::device_id},
      Field<R, std::string>{"device_name", &R::device_name},
      Field<R, std::vector<std::string>>{"resource_ids", &R::resource_ids},
      Field<R, std::uint64_t>{"resource_count", &R::resource_count},
      Field<R, std::uint64_t>{"total_bytes", &R::total_bytes},
      Field<R, std::vector<std::string>>{"media_types", &R::media_types},
      Field<R, std::vector<nlohmann::json>>{"resource_summaries", &R::resource_summaries},
      Field<R, std::optional<std::string>>{"captured_at", &R::captured_at, kRequiredInArray},
      Field<R, std::optional<double>>{"location_latitude", &R::location_latitude, kDefault},
      Field<R, std::optional<double>>{"location_longitude", &R::location_longitude, kDefault},
      Field<R, std::vector<std::string>>{"album_titles", &R::album_titles, kDefault},
      Field<R, bool>{"favorite", &R::favorite, kDefault},
      Field<R, bool>{"hidden", &R::hidden, kDefault},
      Field<R, std::string>{"audited_at", &R::audited_at},
      Field<R, std::string>{"deleted_at", &R::deleted_at},
      Field<R, std::string>{"reported_at", &R::reported_at},
  };
};

template <>
struct RecordTraits<NativeReceiverPersist> {
  using R = NativeReceiverPersist;
  static constexpr std::string_view type_text = "struct NativeReceiverPersist";
  static constexpr std::string_view length_text = "struct NativeReceiverPersist with 6 elements";
  // All six members carry kDefault, and their struct defaults are an empty string, empty maps and
  // an empty list. The maps are ordered by key, so equal states give the same text whatever the
  // order of insertion, while `cleanup_events` keeps its own order.
  static constexpr auto fields = std::tuple{
      Field<R, std::string>{"receiver_id", &R::receiver_id, kDefault},
      Field<R, std::map<std::string, NativeDevice>>{"devices", &R::devices, kDefault},
      Field<R, std::map<std::string, std::string>>{"token_hashes", &R::token_hashes, kDefault},
      Field<R, std::map<std::string, NativeUpload>>{"uploads", &R::uploads, kDefault},
      Field<R, std::map<std::string, NativeResource>>{"resources", &R::resources, kDefault},
      Field<R, std::vector<NativeCleanupEvent>>{"cleanup_events", &R::cleanup_events, kDefault},
  };
};

WriteResult serialize_native_cleanup_event(const NativeCleanupEvent& v, std::string& out) {
  return write_record_json(out, v);
}
ValueResult native_cleanup_event_to_value(const NativeCleanupEvent& v) { return record_json_value(v); }
std::expected<NativeCleanupEvent, std::string> deserialize_native_cleanup_event(JsonReader& reader) {
  return read_record_json<NativeCleanupEvent>(reader);
}

// Builds the text in a local string, so a caller gets either the complete state or an error.
std::expected<std::string, std::string> native_receiver_persist_to_json(const NativeReceiverPersist& state) {
  std::string out;
  // One bad grant root in one device stops the write of the entire state. Returning here drops the
  // part of the text already built.
  if (auto written = write_record_json(out, state); !written) return std::unexpected(std::move(written.error()));
  return out;
}

ValueResult native_receiver_persist_to_value(const NativeReceiverPersist& state) {
  return record_json_value(state);
}

// The record reader stops at the end of the state; read_json_text wraps it to open the text and to
// reject anything but whitespace after that point.
std::expected<NativeReceiverPersist, std::string> deserialize_native_receiver_persist(std::string_view text) {
  return read_json_text(text, read_record_json<NativeReceiverPersist>);
}

}  // namespace corvanta::native_receiver::state
