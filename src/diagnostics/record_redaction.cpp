/*
 * Rebuilds entries from fixed key lists: device_record and resource_record pair each output key
 * with a small helper that holds its rule. The helpers look the key up with field, test the type
 * where the rule needs it, and give a null json when there is nothing to show. Both record
 * functions nest the result of redact_device_info, which applies the same helpers to the inner
 * object. A key added to the input therefore stays out of the output until it is listed here with
 * a rule.
 */
#include "diagnostics/record_redaction.h"

#include <string>
#include <string_view>

#include "diagnostics/name_redaction.h"
#include "platform/text_trim.h"

namespace corvanta::diagnostics {
namespace {

using nlohmann::json;

// The value under `key`, or nothing when the entry is not an object or lacks it.
const json* field(const json& entry, std::string_view key) {
  if (!entry.is_object()) return nullptr;
  const auto it = entry.find(key);
  // Points into `entry`, so it is valid only while that object lives unchanged. A key holding JSON
  // null gives a pointer to a null value, not nullptr.
  return it == entry.end() ? nullptr : &*it;
}

// Folds "absent" and "not a string" into one nullptr, so callers need a single test; a number is
// not converted to text.
const std::string* text_of(const json* value) {
  return value != nullptr && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

bool is_nonblank_text(const json* value) {
  const std::string* text = text_of(value);
  return text != nullptr && !platform::trim_unicode(*text).empty();
}

// Passes the value on whole, whatever its JSON type, so a key belongs here only if its content may
// be shared as it stands.
json copy(const json& entry, std::string_view key) {
  const json* value = field(entry, key);
  return value == nullptr ? json() : *value;
}

// An empty string gives "empty" while an absent or non-string value gives null, so the two cases
// stay distinguishable.
json mask(const json& entry, std::string_view key) {
  const std::string* text = text_of(field(entry, key));
  return text == nullptr ? json() : json(mask_identifier(*text));
}

// The placeholder shows that a name was set without showing it; a blank name counts as none.
json name(const json& entry, std::string_view key) {
  return is_nonblank_text(field(entry, key)) ? json(kRedactedDeviceName) : json();
}

// Unlike name, this gives the placeholder for an empty or blank string too; null means that no
// string was there.
json any_string_name(const json& entry, std::string_view key) {
  return text_of(field(entry, key)) != nullptr ? json(kRedactedDeviceName) : json();
}

// Whether an error text existed survives, its wording does not.
json error_text(const json& entry, std::string_view key) {
  return is_nonblank_text(field(entry, key)) ? json(kRedactedErrorMessage) : json();
}

// "/a/b.jpg" gives "redacted path.jpg". A string without an extension still gives "redacted path",
// so null means no string was stored.
json path(const json& entry, std::string_view key) {
  const std::string* text = text_of(field(entry, key));
  return text == nullptr ? json() : json(redact_path(*text));
}

json file_name(const json& entry, std::string_view key) {
  std::optional<std::string> redacted = redact_filename_value(field(entry, key));
  return redacted ? json(std::move(*redacted)) : json();
}

json device_record(const json& entry) {
  // nlohmann::json reads a braced list as an object only when each element is a pair that starts
  // with a string; an element of another shape would turn the whole record into an array.
  return json{
      {"client_device_id", mask(entry, "client_device_id")},
      {"client_device_name", name(entry, "client_device_name")},
      {"device_info", redact_device_info(field(entry, "device_info"))},
      {"last_seen_at", copy(entry, "last_seen_at")},
      {"paired_at", copy(entry, "paired_at")},
      {"resource_count", copy(entry, "resource_count")},
      {"storage_layout", copy(entry, "storage_layout")},
      {"storage_path_pattern", copy(entry, "storage_path_pattern")},
      {"upload_count", copy(entry, "upload_count")},
      {"verified_bytes", copy(entry, "verified_bytes")},
      {"verified_resource_count", copy(entry, "verified_resource_count")},
  };
}

// Masking is deterministic, so equal identifiers stay equal and records of one device or upload
// can still be matched. The reverse does not hold: long identifiers that share their first and
// last four characters look alike.
json resource_record(const json& entry) {
  return json{
      {"asset_id", mask(entry, "asset_id")},
      {"captured_at", copy(entry, "captured_at")},
      {"device_id", mask(entry, "device_id")},
      {"device_info", redact_device_info(field(entry, "device_info"))},
      {"device_name", name(entry, "device_name")},
      {"error", error_text(entry, "error")},
      {"filename", file_name(entry, "filename")},
      {"final_path", path(entry, "final_path")},
      {"media_type", copy(entry, "media_type")},
      {"received_bytes", copy(entry, "received_bytes")},
      {"resource_id", mask(entry, "resource_id")},
      {"resource_type", copy(entry, "resource_type")},
      {"size", copy(entry, "size")},
      {"status", copy(entry, "status")},
      {"storage_layout", copy(entry, "storage_layout")},
      {"storage_path_pattern", copy(entry, "storage_path_pattern")},
      {"updated_at", copy(entry, "updated_at")},
      {"upload_created_at", copy(entry, "upload_created_at")},
      {"upload_id", mask(entry, "upload_id")},
  };
}

}  // namespace

json redact_device_info(const json* device_info) {
  if (device_info == nullptr || !device_info->is_object()) return json();
  const json& info = *device_info;
  // The two names a user can choose are replaced and the vendor identifier is masked; the
  // hardware, system and storage facts are copied.
  return json{
      {"device_kind", copy(info, "device_kind")},
      {"display_name", any_string_name(info, "display_name")},
      {"localized_model", copy(info, "localized_model")},
      {"model", copy(info, "model")},
      {"model_identifier", copy(info, "model_identifier")},
      {"storage_available_bytes", copy(info, "storage_available_bytes")},
      {"storage_capacity_bytes", copy(info, "storage_capacity_bytes")},
      {"system_name", copy(info, "system_name")},
      {"system_version", copy(info, "system_version")},
      {"user_assigned_name", any_string_name(info, "user_assigned_name")},
      {"vendor_identifier", mask(info, "vendor_identifier")},
  };
}

std::vector<json> redact_device_records(const std::vector<json>& devices) {
  std::vector<json> records;
  records.reserve(devices.size());
  // An entry of the wrong type still yields a record, its values null, so record i belongs to
  // devices[i].
  for (const json& entry : devices) records.push_back(device_record(entry));
  return records;
}

std::vector<json> redact_resource_records(const std::vector<json>& resources) {
  std::vector<json> records;
  records.reserve(resources.size());
  // Nothing is skipped or merged here either, so positions match those of `resources`.
  for (const json& entry : resources) records.push_back(resource_record(entry));
  return records;
}

}  // namespace corvanta::diagnostics
