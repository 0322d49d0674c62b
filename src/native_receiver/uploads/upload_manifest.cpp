/*
 * Turns one manifest into a plan while leaving the receiver state as it was: the upload's own
 * fields are checked first, then the resources in manifest order, and the first failure drops the
 * whole plan. A resource is answered by a copy stored under its asset key, recorded as verified
 * and sharing a file of the same content, or recorded as pending. Content answers come from the
 * caller's probes, which are collected here but not hashed, so a plan with probes_pending set is
 * provisional and the manifest must be read again with the same probes.
 */
#include "native_receiver/uploads/upload_manifest.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "native_receiver/state/device_info.h"
#include "native_receiver/state/identifier.h"
#include "native_receiver/state/library_index.h"
#include "native_receiver/state/random_id.h"
#include "native_receiver/state/verified_copy.h"
#include "native_receiver/uploads/manifest_names.h"
#include "native_receiver/uploads/manifest_values.h"
#include "native_receiver/uploads/upload_constants.h"
#include "platform/text_trim.h"
#include "platform/utc_time.h"

namespace corvanta::native_receiver::uploads {
namespace {

using nlohmann::json;
using state::NativeResource;

// A null result covers both a value that is not an object and a missing key; a key that holds JSON
// null still gives a pointer. The pointer leads into `object` and lasts only as long as that
// document does.
const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// The member's text when it is a string; a missing or other value gives nothing.
std::optional<std::string> string_member(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// The text "true" and the number 1 count as false, as does a missing member. The type test comes
// first because get<bool> throws on a value that is not a boolean.
bool literal_true(const json& object, std::string_view key) {
  const json* value = member(object, key);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

// A JSON integer of at least 1; fractions, exponents, negatives and texts are not sizes.
std::optional<std::uint64_t> resource_size(const json& object) {
  const json* value = member(object, "size");
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) {
    auto size = value->get<std::uint64_t>();
    if (size >= 1) return size;
  } else if (value->is_number_integer()) {
    // The test for at least 1 runs before the cast, because -1 cast to uint64_t would become
    // 18446744073709551615.
    auto size = value->get<std::int64_t>();
    if (size >= 1) return static_cast<std::uint64_t>(size);
  }
  return std::nullopt;
}

// The returned view points into `storage` or at the constant, so `storage` must outlive it. A name
// of nothing but white space trims to empty and takes the default, like a missing one.
std::string_view device_name_of(const json& manifest, std::string& storage) {
  std::optional<std::string> name = string_member(manifest, "device_name");
  if (name.has_value()) {
    storage = std::string(platform::trim_unicode(*name));
    if (!storage.empty()) return storage;
  }
  return kDefaultManifestDeviceName;
}

// Falls back in order: usable info in the manifest, then what the state holds for this device,
// then nothing when the state does not list the device.
std::optional<json> device_info_of(const state::NativeReceiverState& state, const json& manifest,
                                   std::string_view device_id) {
  std::optional<json> info = state::normalize_device_info(member(manifest, "device_info"));
  if (info.has_value()) return info;
  auto device = state.devices.find(std::string(device_id));
  if (device == state.devices.end()) return std::nullopt;
  return device->second.device_info;
}

// Id checks in the order the manifest's resources are read; one parse only.
struct ResourceChecks {
  std::set<std::string> resource_ids;
  std::set<state::AssetDedupKey> logical_identities;
  std::set<state::ContentDedupKey> probes_looked_at;
};

// The record's manifest-given fields and its pending form; the caller turns it
// into a shared-storage record where the content is already stored.
NativeResource pending_record(const state::NativeReceiverState& state, const json& item,
                              const std::string& upload_id, std::string resource_id,
                              std::uint64_t size, std::string sha256) {
  NativeResource record;
  record.resource_id = std::move(resource_id);
  record.upload_id = upload_id;
  // The fallback reads record.resource_id because the parameter was moved from above. An asset_id
  // that is present but empty is kept as it is.
  record.asset_id = string_member(item, "asset_id").value_or(record.resource_id);
  record.resource_type = string_member(item, "resource_type").value_or("unknown");
  std::optional<std::string> filename = string_member(item, "filename");
  record.filename =
      sanitize_resource_filename(filename.value_or(std::string(kDefaultResourceFileName)));
  record.media_type = string_member(item, "media_type").value_or("unknown");
  record.size = size;
  record.sha256 = std::move(sha256);
  record.captured_at = string_member(item, "captured_at");
  record.location_latitude = json_number_in_range(item, "location_latitude", -90.0, 90.0);
  record.location_longitude = json_number_in_range(item, "location_longitude", -180.0, 180.0);
  record.album_titles = normalized_string_list(member(item, "album_titles"));
  record.favorite = literal_true(item, "favorite");
  record.hidden = literal_true(item, "hidden");
  record.captured_year = string_member(item, "captured_year");
  record.captured_month = string_member(item, "captured_month");
  record.status = std::string(state::kStatusPending);
  // The id becomes a path component here, so it must have passed validate_path_identifier already.
  // Upload id "u1" and resource id "r1" give staging_root/u1/r1.
  record.temp_path = (state.staging_root / upload_id / record.resource_id).string();
  record.updated_at = platform::format_utc_now();
  return record;
}

// Turns a pending record into a finished one: the byte counters are all set to the record's size,
// so a record of 5000 bytes counts 5000 received. The final path is copied from the stored
// resource, so both records then name one file.
void share_stored_file(NativeResource& record, const NativeResource& stored) {
  // The clock is read once so that the text and numeric times agree. The speed sample is kept in
  // milliseconds: 1700000000 seconds become 1700000000000.
  std::uint64_t now = platform::unix_now_seconds();
  std::string now_text = platform::format_utc_timestamp(now);
  record.status = std::string(state::kStatusVerified);
  record.final_path = stored.final_path;
  record.storage_relative_path = stored.storage_relative_path;
  record.storage_date_source = stored.storage_date_source;
  record.started_at = now_text;
  record.updated_at = now_text;
  record.received_bytes = record.size;
  record.last_saved_received_bytes = record.size;
  record.speed_sample_received_bytes = record.size;
  record.last_saved_at_unix = now;
  record.speed_sample_at_unix_ms = now * 1000;
}

// The ids can differ here: resource_id and upload_id name the stored record, while
// requested_resource_id repeats the manifest's id, which ties the answer to the listed item.
json existing_copy_entry(const NativeResource& stored, const std::string& requested_id) {
  return json{
      {"cleanup_safe", true},
      {"filename", stored.filename},
      {"final_path", stored.final_path.has_value() ? json(*stored.final_path) : json(nullptr)},
      {"received_bytes", stored.size},
      {"requested_resource_id", requested_id},
      {"resource_id", stored.resource_id},
      {"reused", true},
      {"sha256", stored.sha256},
      {"size", stored.size},
      {"status", state::kStatusVerified},
      {"upload_id", stored.upload_id},
  };
}

// Unlike in existing_copy_entry, a new record exists, so both resource ids and the upload id are
// its own; only the file belongs to an earlier resource as well.
json shared_storage_entry(const NativeResource& record, bool stored_was_removed) {
  return json{
      {"cleanup_safe", true},
      {"filename", record.filename},
      {"final_path", record.final_path.has_value() ? json(*record.final_path) : json(nullptr)},
      {"received_bytes", record.size},
      {"requested_resource_id", record.resource_id},
      {"resource_id", record.resource_id},
      {"reused", true},
      {"sha256", record.sha256},
      {"size", record.size},
      {"status", state::kStatusVerified},
      {"storage_reused_from_removed_resource", stored_was_removed},
      {"upload_id", record.upload_id},
  };
}

json pending_entry(const NativeResource& record) {
  return json{
      {"filename", record.filename},       {"received_bytes", 0},
      {"resource_id", record.resource_id}, {"size", record.size},
      {"status", state::kStatusPending},
  };
}

// The first stored resource under the asset key whose verified copy is still on disk.
const NativeResource* stored_copy_for_asset(const state::NativeReceiverState& state,
                                            const state::AssetDedupKey& key) {
  auto ids = state.library_index.asset_duplicates.find(key);
  if (ids == state.library_index.asset_duplicates.end()) return nullptr;
  for (const std::string& id : ids->second) {
    auto stored = state.resources.find(id);
    // An id that the index lists but state.resources lacks is passed over, as is a copy that fails
    // the disk check, so one stale entry does not hide a later usable copy.
    if (stored != state.resources.end() &&
        state::is_verified_copy_present(stored->second, state.backup_root)) {
      return &stored->second;
    }
  }
  return nullptr;
}

// Whether a hashed probe still gives what a search under the lock would give
// now: the state files exactly the candidates it hashed, and the copy it found
// is still there (a file removed meanwhile sends the search on to the next).
bool probe_still_answers(const DuplicateProbe& probe, const DuplicateProbe& now,
                         const std::filesystem::path& backup_root) {
  // A probe hashed for candidates a and b stops answering once c is listed too, since c could be
  // the match. A checked probe that found nothing still answers, namely that there is no copy.
  if (!probe.checked || probe.candidates != now.candidates) return false;
  return !probe.found || state::is_verified_copy_present(*probe.found, backup_root);
}

// The stored copy that new content shares, from a probe hashed outside the
// lock; a probe that no longer answers is collected afresh and, until it is
// hashed, answers nothing.
const NativeResource* stored_copy_for_content(ResourceChecks& checks,
                                              const state::ContentDedupKey& key,
                                              const state::NativeReceiverState& state,
                                              ContentProbes& probes, ParsedUploadManifest& plan) {
  auto probe = probes.find(key);
  // The insert succeeds only on a key's first visit in this parse, so the comparison with the
  // state runs once per key. That visit leaves an entry in the map, so on later visits `probe`
  // cannot be end().
  if (checks.probes_looked_at.insert(key).second) {
    DuplicateProbe now = collect_duplicate_probe(state, key);
    if (probe == probes.end()) {
      probe = probes.emplace(key, std::move(now)).first;
    } else if (!probe_still_answers(probe->second, now, state.backup_root)) {
      probe->second = std::move(now);
    }
    // This is a flag and not an error: planning goes on, so one read can collect several unhashed
    // probes for the caller instead of one per read.
    if (!probe->second.checked) plan.probes_pending = true;
  }
  if (!probe->second.checked || !probe->second.found) return nullptr;
  return &*probe->second.found;
}

// Reads one manifest resource into `plan`, or fails with the first check it breaks.
std::expected<void, api::ApiError> plan_resource(const state::NativeReceiverState& state,
                                                     const json& item,
                                                     const state::UploadMap& own_upload,
                                                     ResourceChecks& checks, ContentProbes& probes,
                                                     ParsedUploadManifest& plan) {
  // The id names the resource's staging file.
  auto resource_id = state::validate_path_identifier(
      string_member(item, "resource_id").value_or(""), "resource_id");
  if (!resource_id) return std::unexpected(std::move(resource_id.error()));
  if (!checks.resource_ids.insert(*resource_id).second) {
    return std::unexpected(
        api::api_error_conflict("manifest contains a duplicate resource_id"));
  }
  std::optional<std::uint64_t> size = resource_size(item);
  if (!size.has_value()) {
    return std::unexpected(api::api_error_bad_request("resource size is invalid"));
  }
  std::optional<std::string> sha256 =
      normalize_sha256_text(string_member(item, "sha256").value_or(""));
  if (!sha256.has_value()) {
    return std::unexpected(api::api_error_bad_request("resource sha256 is invalid"));
  }

  NativeResource record =
      pending_record(state, item, plan.upload.upload_id, *resource_id, *size, *sha256);
  // Entries of one asset that differ in type, hash or size are separate identities; equal in all
  // five parts, they conflict. Where asset_id is missing the resource id stands in, so two such
  // entries cannot collide with each other: their ids already differ.
  state::AssetDedupKey identity{plan.upload.device_id, record.asset_id, record.resource_type,
                                record.sha256, record.size};
  if (!checks.logical_identities.insert(identity).second) {
    return std::unexpected(
        api::api_error_conflict("manifest contains a duplicate logical resource identity"));
  }

  // The asset lookup comes before the resource_id check below: a phone that lists a stored
  // resource again under the same id is answered with its copy, where the opposite order would
  // give a conflict. No record is added on this way, so of 5 listed resources with 2 answered
  // here, reply_resources holds 5 entries and new_resources 3.
  if (std::optional<state::AssetDedupKey> asset_key =
          state::build_asset_dedup_key(record, own_upload)) {
    if (const NativeResource* stored = stored_copy_for_asset(state, *asset_key)) {
      plan.reply_resources.push_back(existing_copy_entry(*stored, record.resource_id));
      return {};
    }
  }

  if (state.resources.contains(record.resource_id)) {
    return std::unexpected(
        api::api_error_conflict("resource_id already belongs to an existing upload"));
  }

  // Stays null when no content key can be built, when the probe is not hashed yet or when it found
  // no copy; in each case the record remains pending.
  const NativeResource* stored = nullptr;
  if (std::optional<state::ContentDedupKey> content_key =
          state::build_content_dedup_key(record, own_upload)) {
    stored = stored_copy_for_content(checks, *content_key, state, probes, plan);
  }
  if (stored != nullptr) {
    share_stored_file(record, *stored);
    plan.reply_resources.push_back(shared_storage_entry(
        record, state.library_index.removed_resource_ids.contains(stored->resource_id)));
  } else {
    plan.reply_resources.push_back(pending_entry(record));
  }
  // Moved last, because the reply entries above still read the record.
  plan.new_resources.push_back(std::move(record));
  return {};
}

}  // namespace

std::expected<ParsedUploadManifest, api::ApiError> parse_upload_manifest(
    const state::NativeReceiverState& state, const json& manifest,
    std::string_view client_device_id, ContentProbes& probes) {
  auto device_id =
      state::validate_identifier(string_member(manifest, "device_id").value_or(""), "device_id");
  if (!device_id) return std::unexpected(std::move(device_id.error()));
  // Without this match, one paired phone could plan an upload under another phone's device id.
  if (*device_id != client_device_id) {
    return std::unexpected(
        api::api_error_forbidden("manifest device_id does not match paired device token"));
  }

  ParsedUploadManifest plan;
  plan.upload.device_id = *device_id;
  std::string trimmed_name;
  plan.upload.device_name = std::string(device_name_of(manifest, trimmed_name));
  plan.upload.device_info = device_info_of(state, manifest, *device_id);

  const json* resources = member(manifest, "resources");
  if (resources == nullptr || !resources->is_array() || resources->empty()) {
    return std::unexpected(api::api_error_bad_request("manifest.resources is required"));
  }
  // A manifest of 1000 resources passes; 1001 are refused before any of them is read.
  if (resources->size() > kMaxManifestResources) {
    return std::unexpected(
        api::api_error_payload_too_large("manifest contains too many resources"));
  }

  auto upload_id = state::new_random_id("upload");
  if (!upload_id)
    return std::unexpected(api::api_error_internal_from_string(upload_id.error()));
  if (state.uploads.contains(*upload_id)) {
    return std::unexpected(api::api_error_conflict("upload id already exists"));
  }
  plan.upload.upload_id = std::move(*upload_id);
  plan.upload.created_at = string_member(manifest, "created_at").value_or(platform::format_utc_now());

  // The keys of new records name this upload's device, which the state does not know yet.
  const state::UploadMap own_upload{{plan.upload.upload_id, plan.upload}};
  ResourceChecks checks;
  for (const json& item : *resources) {
    auto planned = plan_resource(state, item, own_upload, checks, probes, plan);
    // The plan is discarded here, but probes collected for earlier resources stay with the caller.
    if (!planned) return std::unexpected(std::move(planned.error()));
  }
  return plan;
}

}  // namespace corvanta::native_receiver::uploads
