// The persisted state of one backup space's receiver and its cleanup events.
// NativeReceiverPersist exists only on the way to and from JSON: it is built from
// the receiver state for each write and becomes the state when read at start.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "native_receiver/state/json_record.h"
#include "native_receiver/state/native_device.h"
#include "native_receiver/state/native_resource.h"
#include "native_receiver/state/record_codec.h"

namespace corvanta::native_receiver::state {

struct NativeCleanupEvent {
  std::string cleanup_event_id;
  std::string upload_id;
  std::string asset_id;
  std::string device_id;
  std::string device_name;
  std::vector<std::string> resource_ids;
  std::uint64_t resource_count = 0;
  std::uint64_t total_bytes = 0;
  std::vector<std::string> media_types;
  std::vector<nlohmann::json> resource_summaries;
  std::optional<std::string> captured_at;
  std::optional<double> location_latitude;
  std::optional<double> location_longitude;
  std::vector<std::string> album_titles;
  bool favorite = false;
  bool hidden = false;
  std::string audited_at;
  std::string deleted_at;
  std::string reported_at;

  bool operator==(const NativeCleanupEvent&) const = default;
};

struct NativeReceiverPersist {
  std::string receiver_id;
  std::map<std::string, NativeDevice> devices;       // by client_device_id
  std::map<std::string, std::string> token_hashes;   // token SHA-256 hex -> client_device_id
  std::map<std::string, NativeUpload> uploads;       // by upload_id
  std::map<std::string, NativeResource> resources;   // by resource_id
  std::vector<NativeCleanupEvent> cleanup_events;    // in the order recorded

  bool operator==(const NativeReceiverPersist&) const = default;
};

// The record-type texts of the library list's cursor, whose reader lives with the
// library; listed here with those of every other stored record.
inline constexpr std::string_view kLibraryResourceCursorTypeText = "struct LibraryResourceCursor";
inline constexpr std::string_view kLibraryResourceCursorLengthText =
    "struct LibraryResourceCursor with 4 elements";

[[nodiscard]] WriteResult serialize_native_cleanup_event(const NativeCleanupEvent& v, std::string& out);
[[nodiscard]] ValueResult native_cleanup_event_to_value(const NativeCleanupEvent& v);
[[nodiscard]] std::expected<NativeCleanupEvent, std::string> deserialize_native_cleanup_event(JsonReader& reader);

// Compact typed text in declaration order. The one error: a grant root that is not
// valid UTF-8 ("path contains invalid UTF-8 characters"), with no output.
[[nodiscard]] std::expected<std::string, std::string> native_receiver_persist_to_json(
    const NativeReceiverPersist& state);
// The same members as a JSON object value (members in ascending key order).
[[nodiscard]] ValueResult native_receiver_persist_to_value(const NativeReceiverPersist& state);
// Reads a whole text: nothing but JSON whitespace may follow the state.
[[nodiscard]] std::expected<NativeReceiverPersist, std::string> deserialize_native_receiver_persist(
    std::string_view text);

inline WriteResult write_json(std::string& out, const NativeCleanupEvent& v) {
  return serialize_native_cleanup_event(v, out);
}
inline ValueResult json_value_of(const NativeCleanupEvent& v) { return native_cleanup_event_to_value(v); }
inline ReadResult read_json(JsonReader& r, NativeCleanupEvent& v) {
  return read_json_into(r, v, deserialize_native_cleanup_event);
}

}  // namespace corvanta::native_receiver::state
