/*
 * Turns a phone's deletion report into a recorded event. handle_report_cleanup_event runs every
 * check before it changes the state, so a rejected report leaves no trace in it. It then builds
 * the event, appends it to the list in memory and has persist_cleanup_state write the same event
 * to the index. If that write fails, the event is taken off the list again; only after it
 * succeeded do the library statistics change. The device files come last, because the report
 * already counts as stored by then.
 */
#include "native_receiver/library/cleanup_report.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "native_receiver/library/cleanup_event_json.h"
#include "native_receiver/state/cleanup_event_rows.h"
#include "native_receiver/state/device_index.h"
#include "native_receiver/state/identifier.h"
#include "native_receiver/state/index_schema.h"
#include "native_receiver/state/random_id.h"
#include "native_receiver/state/receiver_log.h"
#include "native_receiver/state/saturating_count.h"
#include "native_receiver/state/sqlite_connection.h"
#include "native_receiver/uploads/manifest_values.h"
#include "native_receiver/uploads/owned_upload.h"
#include "platform/text_trim.h"
#include "platform/utc_time.h"

namespace corvanta::native_receiver::library {
namespace {

using api::ApiError;
using nlohmann::json;

constexpr state::WriteTransactionTexts kCleanupTransaction{"unable to start receiver cleanup transaction: ",
                                                    "unable to commit receiver cleanup transaction: "};

// Null stands for a body that is not an object as well as for a missing key, so callers need a
// single test. The pointer refers into `body` and must not outlive it.
const json* member(const json& body, std::string_view key) {
  if (!body.is_object()) return nullptr;
  auto found = body.find(key);
  return found == body.end() ? nullptr : &*found;
}

// A missing key and a value of another type both read as the empty string: "deleted_at": 5 gives
// "", not an error.
std::string string_member(const json& body, std::string_view key) {
  const json* value = member(body, key);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// Only a JSON true counts; 1 and "true" read as false.
bool bool_member(const json& body, std::string_view key) {
  const json* value = member(body, key);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

// The string items of "resource_ids", or 400 when there are none.
std::expected<std::vector<std::string>, ApiError> reported_ids(const json& body) {
  // Items that are not strings are skipped: ["a", 7, "b"] gives a and b, while [7] gives the 400.
  // Order and repeated ids are kept, and the event is later built from this list.
  std::vector<std::string> ids;
  if (const json* list = member(body, "resource_ids"); list != nullptr && list->is_array()) {
    for (const json& item : *list) {
      if (item.is_string()) ids.push_back(item.get<std::string>());
    }
  }
  if (ids.empty()) return std::unexpected(api::api_error_bad_request("resource_ids are required"));
  return ids;
}

// Every reported resource: of an upload of the caller, of the asset, verified.
std::expected<std::vector<state::NativeResource>, ApiError> accepted_resources(
    const state::NativeReceiverState& state, std::string_view client_device_id,
    const std::string& upload_id, const std::string& asset_id, const json& body,
    std::span<const std::string> ids) {
  // Optional object from resource id to upload id, for an asset whose resources came in through
  // different uploads.
  const json* upload_ids = member(body, "resource_upload_ids");
  std::vector<state::NativeResource> accepted;
  accepted.reserve(ids.size());
  for (const std::string& id : ids) {
    // The report's own upload is the default. It also stays in force when the object has no entry
    // for this id or the entry is not a string.
    std::string item_upload_id = upload_id;
    if (upload_ids != nullptr && upload_ids->is_object()) {
      if (auto named = upload_ids->find(id); named != upload_ids->end() && named->is_string()) {
        item_upload_id = named->get<std::string>();
      }
    }
    auto upload = state.uploads.find(item_upload_id);
    // An unknown upload and one of another device get the same answer, so the reply does not tell
    // a caller which uploads other devices have.
    if (upload == state.uploads.end() || upload->second.device_id != client_device_id) {
      return std::unexpected(api::api_error_not_found("cleanup resource upload not found"));
    }
    auto resource = state.resources.find(id);
    // The id alone is not enough: the resource must also belong to the upload just checked and to
    // the reported asset. Otherwise a caller could name its own upload next to a resource of
    // another one.
    if (resource == state.resources.end() || resource->second.upload_id != upload->second.upload_id ||
        resource->second.asset_id != asset_id) {
      return std::unexpected(api::api_error_not_found("cleanup resource not found"));
    }
    if (resource->second.status != state::kStatusVerified) {
      return std::unexpected(api::api_error_bad_request("cleanup resource is not verified"));
    }
    // One copy per reported id, in the same order, so a repeated id also appears twice here.
    accepted.push_back(resource->second);
  }
  return accepted;
}

std::vector<std::string> distinct_media_types(std::span<const state::NativeResource> resources) {
  std::vector<std::string> types;
  for (const state::NativeResource& resource : resources) {
    // Trimming only decides whether the type is blank; the text itself is kept as stored.
    if (!platform::trim_unicode(resource.media_type).empty()) types.push_back(resource.media_type);
  }
  // std::ranges::unique drops only neighbouring equals, so the list must be sorted first: png,
  // jpeg, png becomes jpeg, png, png and then jpeg, png.
  std::ranges::sort(types);
  types.erase(std::ranges::unique(types).begin(), types.end());
  return types;
}

// Assembles the event from checked values and the optional fields of the body. It cannot fail: a
// field of the body read here as text or flag that has the wrong type falls back to empty or
// false.
state::NativeCleanupEvent build_event(std::string event_id, const state::NativeUpload& upload,
                                      std::string_view client_device_id, std::string asset_id,
                                      std::vector<std::string> ids,
                                      std::span<const state::NativeResource> accepted, const json& body) {
  state::NativeCleanupEvent event;
  event.cleanup_event_id = std::move(event_id);
  event.upload_id = upload.upload_id;
  event.asset_id = std::move(asset_id);
  event.device_id = std::string(client_device_id);
  event.device_name = upload.device_name;
  // Counted before the next line moves the list away. Repeated ids count each time, in step with
  // the bytes and summaries added below.
  event.resource_count = ids.size();
  event.resource_ids = std::move(ids);
  for (const state::NativeResource& resource : accepted) {
    event.total_bytes += resource.size;
    event.resource_summaries.push_back(summarize_cleanup_resource(resource));
  }
  event.media_types = distinct_media_types(accepted);
  std::optional<std::string> given;
  // A value that is not a string leaves `given` unset, so the earliest time among the resources is
  // used instead.
  if (const json* captured = member(body, "captured_at"); captured != nullptr && captured->is_string()) {
    given = captured->get<std::string>();
  }
  event.captured_at = earliest_captured_at(std::move(given), accepted);
  event.location_latitude = uploads::json_number_in_range(body, "location_latitude", -90.0, 90.0);
  event.location_longitude = uploads::json_number_in_range(body, "location_longitude", -180.0, 180.0);
  event.album_titles = uploads::normalized_string_list(member(body, "album_titles"));
  event.favorite = bool_member(body, "favorite");
  event.hidden = bool_member(body, "hidden");
  event.audited_at = string_member(body, "audited_at");
  event.deleted_at = string_member(body, "deleted_at");
  // The time of the report comes from the receiver's clock, while audited_at and deleted_at are
  // the phone's own texts, taken over as sent.
  event.reported_at = platform::format_utc_now();
  return event;
}

// Runs inside the transaction of persist_cleanup_state, so an error returned halfway must undo the
// event row and the flags set so far. One prepared statement serves all ids.
std::expected<void, std::string> write_cleanup_rows(state::SqliteConnection& connection,
                                                    const state::NativeCleanupEvent& event) {
  if (auto written = state::append_cleanup_event_row(connection, event); !written) {
    return std::unexpected("unable to write receiver cleanup state: " + written.error());
  }
  auto update = connection.prepare("UPDATE resource_state SET removed = 1 WHERE resource_id = ?1");
  if (!update) return std::unexpected("unable to prepare receiver cleanup index: " + update.error());
  for (const std::string& id : event.resource_ids) {
    // SQLite refuses to bind a statement that has been stepped and not reset, so this must come
    // before the bind in each round.
    update->reset();
    std::expected<void, std::string> done = update->bind_text(1, id);
    if (done) done = update->run();
    if (!done) return std::unexpected("unable to update receiver cleanup index: " + done.error());
    // SQLite counts the rows an UPDATE matches, even when the value stays the same. A row already
    // marked removed therefore still gives 1, and 0 means that the id has no row.
    if (sqlite3_changes(connection.get()) != 1) {
      return std::unexpected(fmt::format("receiver cleanup resource {} is missing from the durable index", id));
    }
  }
  return {};
}

}  // namespace

std::optional<std::string> earliest_captured_at(std::optional<std::string> given,
                                                std::span<const state::NativeResource> resources) {
  // An empty string is still a given value and wins over the resources.
  if (given) return given;
  std::optional<std::string> earliest;
  for (const state::NativeResource& resource : resources) {
    // Resources without a time are passed over. The strict comparison replaces the current choice
    // only by a smaller text, so the first of equal ones stays.
    if (resource.captured_at && (!earliest || *resource.captured_at < *earliest)) earliest = resource.captured_at;
  }
  return earliest;
}

std::expected<void, std::string> persist_cleanup_state(const std::filesystem::path& database_path,
                                                       const state::NativeCleanupEvent& event) {
  auto connection = state::open_receiver_index(database_path);
  if (!connection) return std::unexpected(std::move(connection.error()));
  return state::run_write_transaction(*connection, kCleanupTransaction,
                                      [&] { return write_cleanup_rows(*connection, event); });
}

// Adjusts the counters in place instead of recounting the library, so each early `continue`
// decides which figures an id may still change.
void mark_cleaned_resources_in_stats(state::ReceiverLibraryIndex& index,
                                     std::span<const std::string> resource_ids,
                                     const state::ResourceMap& resources, const state::UploadMap& uploads) {
  for (const std::string& id : resource_ids) {
    // The insert tells whether the id is new. On a second report of the same id it is not, and the
    // counters stay as they are instead of dropping twice.
    if (!index.removed_resource_ids.insert(id).second) continue;
    auto found = resources.find(id);
    // The id stays in the removed set even when no resource is known for it; only the counting is
    // skipped.
    if (found == resources.end()) continue;
    const state::NativeResource& resource = found->second;
    // Resources under the legacy import upload are remembered as removed but change no counter.
    if (resource.upload_id == state::kLegacyImportUploadId) continue;
    ++index.removed_count;
    // An unverified resource raises the removed count only; the on-device count, the bytes and the
    // duplicate sets are left alone.
    if (resource.status != state::kStatusVerified) continue;
    state::saturating_sub(index.verified_on_device_count, 1);
    state::saturating_sub(index.verified_on_device_bytes, resource.size);
    if (auto key = state::build_asset_dedup_key(resource, uploads)) {
      if (auto entry = index.asset_duplicates.find(*key); entry != index.asset_duplicates.end()) {
        entry->second.erase(id);
        // The last id takes the key with it, so that no empty set stays behind for this asset.
        if (entry->second.empty()) index.asset_duplicates.erase(entry);
      }
    }
  }
}

std::expected<json, ApiError> handle_report_cleanup_event(state::NativeReceiverState& state,
                                                          std::string_view client_device_id,
                                                          const json& body) {
  auto upload_id = state::validate_identifier(string_member(body, "upload_id"), "upload_id");
  if (!upload_id) return std::unexpected(std::move(upload_id.error()));
  auto owned = uploads::find_owned_upload(state, *upload_id, client_device_id);
  if (!owned) return std::unexpected(std::move(owned.error()));
  const state::NativeUpload upload = **owned;
  std::string asset_id = string_member(body, "asset_id");
  auto ids = reported_ids(body);
  if (!ids) return std::unexpected(std::move(ids.error()));
  auto accepted = accepted_resources(state, client_device_id, *upload_id, asset_id, body, *ids);
  if (!accepted) return std::unexpected(std::move(accepted.error()));
  // Drawn after the last check, so a rejected report uses no id.
  auto event_id = state::new_random_id("cleanup");
  if (!event_id) return std::unexpected(api::api_error_internal_from_string(std::move(event_id.error())));

  state::NativeCleanupEvent event = build_event(std::move(*event_id), upload, client_device_id,
                                                std::move(asset_id), std::move(*ids), *accepted, body);
  // Built before the event is moved into the list on the next line and left empty-handed here.
  json reply{{"event", build_cleanup_event_json(event)}};
  state.cleanup_events.push_back(std::move(event));
  // Refers to the element inside the list, so nothing may be appended or removed while it is in
  // use. The failure path below removes it and returns without reading it again.
  const state::NativeCleanupEvent& recorded = state.cleanup_events.back();
  if (auto stored = persist_cleanup_state(state.database_path, recorded); !stored) {
    // The receiver lock is held for the whole call, so the last element is still the one appended
    // above.
    state.cleanup_events.pop_back();
    return std::unexpected(api::api_error_internal_from_string(std::move(stored.error())));
  }
  // Must follow the successful write: the counters have no way back here, unlike the event list.
  mark_cleaned_resources_in_stats(state.library_index, recorded.resource_ids, state.resources, state.uploads);
  // The event is stored: answering with a failure would make the phone report
  // the same deletion again. The next store rewrites the device files.
  if (auto files = state::write_device_index(state); !files) {
    state::append_receiver_log(
        state, state::LogLine("cleanup_event_device_index_failed cleanup_event_id={} error={}",
                              state::log_text(recorded.cleanup_event_id), state::log_text(files.error())));
  }
  return reply;
}

}  // namespace corvanta::native_receiver::library
