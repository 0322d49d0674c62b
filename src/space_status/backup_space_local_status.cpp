/*
 * Gathers what is known locally about each backup space into a record and writes the records as
 * JSON. The collector copies the running receivers under the session lock, then computes one
 * record per space: folder check, index figures, the live receiver's figures laid over them,
 * device labels, log lines and free space. A folder that is not available ends this early with
 * little more than identity and folder flags. An index or serialization error ends the whole
 * listing. Index figures are shared between polls through a mutex-guarded cache keyed by path;
 * live figures do not enter it.
 */
#include "space_status/backup_space_local_status.h"

#include <map>
#include <mutex>
#include <system_error>

#include "desktop/backup_folder_checks.h"
#include "desktop/resource_status_summary.h"
#include "diagnostics/legacy_layout_migration.h"
#include "diagnostics/log_folders.h"
#include "diagnostics/log_redaction.h"
#include "diagnostics/log_tails.h"
#include "native_receiver/state/json_write.h"
#include "native_receiver/state/space_status.h"
#include "platform/text_trim.h"

namespace corvanta::space_status {
namespace {

namespace fs = std::filesystem;
using native_receiver::runtime::NativeReceiverStatus;
using native_receiver::state::IndexStamp;
using native_receiver::state::WriteResult;
using OptionalText = std::optional<std::string>;

// A member's text, trimmed; absent when missing, no text or empty after trimming.
OptionalText text_member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  std::string_view text = platform::trim_unicode(it->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// The order of the keys is the order of preference. A blank text counts as missing, so the next
// key gets its turn.
OptionalText first_text(const nlohmann::json& object, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    if (OptionalText text = text_member(object, key)) return text;
  }
  return std::nullopt;
}

// When `available` is set, so are `exists` and `is_directory`, and the two volume flags stay
// false: those only explain why a folder is not available.
struct FolderState {
  bool available = false;
  bool exists = false;
  bool is_directory = false;
  bool volume_mismatch = false;
  bool volume_unmounted = false;
};

FolderState folder_state(const desktop::BackupSpace& space) {
  const fs::path path(space.path);
  FolderState state;
  if (desktop::backup_folder_is_available(path, space.volume_uuid)) {
    state.available = state.exists = state.is_directory = true;
    return state;
  }
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  // A path that cannot be examined counts as absent here; the unmounted check below tells a
  // missing path from an unreadable one.
  state.exists = !ec && fs::exists(status);
  // A directory that failed the check above although a volume was recorded for it is put down to
  // another volume. Without a recorded volume no mismatch is reported.
  state.volume_mismatch = space.volume_uuid.has_value() && fs::is_directory(status);
  // fs::status follows links while the unmounted check does not, so a dangling link gives exists =
  // false and still does not count as unmounted.
  state.volume_unmounted = !state.exists && is_backup_volume_unmounted(path, space.volume_uuid);
  return state;
}

struct ActiveUpload {
  std::string id;
  std::string created_at;
};

// Picks the upload with the greatest created_at and skips entries without one. Times are compared
// as text, which works only while their text order is their time order. With a = "10", b = "12"
// and c = "11", a is taken, b replaces it and c is passed over, so b is returned.
std::optional<ActiveUpload> find_active_upload(const nlohmann::json& state) {
  if (!state.is_object()) return std::nullopt;
  auto uploads = state.find("uploads");
  if (uploads == state.end() || !uploads->is_object()) return std::nullopt;
  std::optional<ActiveUpload> active;
  for (auto it = uploads->begin(); it != uploads->end(); ++it) {
    auto created = read_upload_created_at(it.key(), it.value());
    if (!created) continue;
    // Keys come in ascending order, so on equal times the later key wins.
    if (!active || created->second >= active->created_at) {
      active = ActiveUpload{std::move(created->first), std::move(created->second)};
    }
  }
  return active;
}

// The device fields of the index: paired phones counted, the Desktop session's
// entry skipped, the latest "last_seen_at" shown.
void read_devices(const nlohmann::json& state, BackupSpaceLocalStatus& record) {
  if (!state.is_object()) return;
  auto devices = state.find("devices");
  if (devices == state.end() || !devices->is_object()) return;
  const nlohmann::json* shown = nullptr;
  OptionalText shown_id;
  OptionalText shown_seen;
  for (auto it = devices->begin(); it != devices->end(); ++it) {
    const nlohmann::json& entry = it.value();
    // An entry without its own id goes by its key in the map; with a blank key too it still
    // counts, but without an id.
    OptionalText client_id = text_member(entry, "client_device_id");
    if (!client_id) {
      std::string_view key = platform::trim_unicode(it.key());
      if (!key.empty()) client_id = std::string(key);
    }
    // Skipped before the count, so the Desktop session neither raises device_count nor becomes the
    // device shown.
    if (client_id && *client_id == "desktop-ui") continue;
    ++record.device_count;
    OptionalText seen = text_member(entry, "last_seen_at");
    // Once the shown device has a time, only a strictly later one replaces it; until then each
    // entry replaces the one before. With times none, "10", none, "12", "12" the shown entry goes
    // first, second, second, fourth, fourth, and the count is 5. If no entry has a time, the last
    // one is shown.
    if (shown != nullptr && shown_seen && (!seen || !(*seen > *shown_seen))) continue;
    shown = &entry;
    shown_id = std::move(client_id);
    shown_seen = std::move(seen);
  }
  // Without a paired device the count stays 0 and the other device fields stay absent.
  if (shown == nullptr) return;
  record.device_id = std::move(shown_id);
  record.device_name = first_text(*shown, {"client_device_name", "current_device_name"});
  auto info = shown->find("device_info");
  if (info != shown->end() && info->is_object()) record.device_info = *info;
  record.device_last_seen_at = std::move(shown_seen);
}

// Moves the texts and the list out of the summary, which must not be read afterwards. The upload's
// id and start are not copied here, because read_index_figures sets them from the same snapshot.
void copy_summary(desktop::ResourceStatusSummary& summary, BackupSpaceLocalStatus& record) {
  record.resource_count = summary.resource_count;
  record.verified_resource_count = summary.verified_resource_count;
  record.verified_bytes = summary.verified_bytes;
  record.pending_resource_count = summary.pending_resource_count;
  record.uploading_resource_count = summary.uploading_resource_count;
  record.failed_resource_count = summary.failed_resource_count;
  record.audit_failed_resource_count = summary.audit_failed_resource_count;
  record.received_bytes = summary.received_bytes;
  record.total_bytes = summary.total_bytes;
  record.active_resource_name = std::move(summary.active_resource_name);
  record.active_resource_received_bytes = summary.active_resource_received_bytes;
  record.active_resource_total_bytes = summary.active_resource_total_bytes;
  record.active_resource_bytes_per_second = summary.active_resource_bytes_per_second;
  record.active_resource_started_at = std::move(summary.active_resource_started_at);
  record.active_resource_updated_at = std::move(summary.active_resource_updated_at);
  record.active_resources = std::move(summary.active_resources);
  record.active_upload_updated_at = std::move(summary.active_upload_updated_at);
  record.active_upload_resource_count = summary.active_upload_resource_count;
  record.active_upload_completed_resource_count = summary.active_upload_completed_resource_count;
  record.active_upload_pending_resource_count = summary.active_upload_pending_resource_count;
  record.active_upload_uploading_resource_count = summary.active_upload_uploading_resource_count;
  record.active_upload_failed_resource_count = summary.active_upload_failed_resource_count;
  record.active_upload_audit_failed_resource_count = summary.active_upload_audit_failed_resource_count;
  record.active_upload_received_bytes = summary.active_upload_received_bytes;
  record.active_upload_total_bytes = summary.active_upload_total_bytes;
  record.active_upload_bytes_per_second = summary.active_upload_bytes_per_second;
}

// Replaces the resource and upload figures as one group, including the upload's id and start, so
// that counts and upload come from the same source. Values the receiver lacks overwrite the
// index's too, except for latest_upload_at.
void copy_receiver_figures(const NativeReceiverStatus& receiver, BackupSpaceLocalStatus& record) {
  record.resource_count = receiver.resource_count;
  record.verified_resource_count = receiver.verified_resource_count;
  record.verified_bytes = receiver.verified_bytes;
  record.pending_resource_count = receiver.pending_resource_count;
  record.uploading_resource_count = receiver.uploading_resource_count;
  record.failed_resource_count = receiver.failed_resource_count;
  record.audit_failed_resource_count = receiver.audit_failed_resource_count;
  record.received_bytes = receiver.received_bytes;
  record.total_bytes = receiver.total_bytes;
  record.active_resource_name = receiver.active_resource_name;
  record.active_resource_received_bytes = receiver.active_resource_received_bytes;
  record.active_resource_total_bytes = receiver.active_resource_total_bytes;
  record.active_resource_bytes_per_second = receiver.active_resource_bytes_per_second;
  record.active_resource_started_at = receiver.active_resource_started_at;
  record.active_resource_updated_at = receiver.active_resource_updated_at;
  record.active_resources = receiver.active_resources;
  record.active_upload_id = receiver.active_upload_id;
  record.active_upload_started_at = receiver.active_upload_started_at;
  record.active_upload_updated_at = receiver.active_upload_updated_at;
  record.active_upload_resource_count = receiver.active_upload_resource_count;
  record.active_upload_completed_resource_count = receiver.active_upload_completed_resource_count;
  record.active_upload_pending_resource_count = receiver.active_upload_pending_resource_count;
  record.active_upload_uploading_resource_count = receiver.active_upload_uploading_resource_count;
  record.active_upload_failed_resource_count = receiver.active_upload_failed_resource_count;
  record.active_upload_audit_failed_resource_count = receiver.active_upload_audit_failed_resource_count;
  record.active_upload_received_bytes = receiver.active_upload_received_bytes;
  record.active_upload_total_bytes = receiver.active_upload_total_bytes;
  record.active_upload_bytes_per_second = receiver.active_upload_bytes_per_second;
  // A receiver that knows no upload time must not erase the one read from the index.
  if (receiver.latest_upload_at) record.latest_upload_at = receiver.latest_upload_at;
}

// Whether the receiver's upload is the index's, at least as recent, or a newer one.
bool receiver_figures_replace(const NativeReceiverStatus& receiver, const BackupSpaceLocalStatus& record) {
  // With no upload in the index there is nothing to protect, so the receiver's figures are used.
  // In the opposite case, an upload only the index knows, the index's figures stay.
  if (!record.active_upload_id) return true;
  if (!receiver.active_upload_id) return false;
  // For the same upload a tie goes to the receiver. With the index updated at "12", a receiver at
  // "12" or "13" replaces the figures; one at "11" or without a time does not.
  if (*receiver.active_upload_id == *record.active_upload_id) {
    return !record.active_upload_updated_at ||
           (receiver.active_upload_updated_at && *receiver.active_upload_updated_at >= *record.active_upload_updated_at);
  }
  // For different uploads the receiver's must have started strictly later; on equal starts the
  // index's figures stay. An index upload without a start time loses to a receiver upload that has
  // one.
  return receiver.active_upload_started_at &&
         (!record.active_upload_started_at || *record.active_upload_started_at < *receiver.active_upload_started_at);
}

void fill_device_details(BackupSpaceLocalStatus& record) {
  if (!record.device_info || !record.device_info->is_object()) {
    // Without device information the derived labels are cleared, while device_name keeps what the
    // device entry or the receiver gave.
    record.device_model = record.device_model_identifier = record.device_system_label = std::nullopt;
    return;
  }
  const nlohmann::json& info = *record.device_info;
  // A name inside the device information takes precedence over the one already in the record,
  // which stays when neither key has text.
  if (OptionalText shown = first_text(info, {"display_name", "user_assigned_name"})) record.device_name = shown;
  // Falls back from the most readable name to the bare model identifier, so the model can equal
  // device_model_identifier.
  record.device_model = first_text(info, {"localized_model", "model", "model_identifier"});
  record.device_model_identifier = text_member(info, "model_identifier");
  OptionalText system = text_member(info, "system_name");
  OptionalText version = text_member(info, "system_version");
  // "OS" with "1.2" gives "OS 1.2" and a name alone gives "OS". A version alone gives no label,
  // because only the name is passed on.
  if (system && version) {
    record.device_system_label = *system + " " + *version;
  } else {
    record.device_system_label = std::move(system);
  }
}

// Returns the last lines of the merged receiver logs in merged order. Loopback lines are dropped
// before the cut, so they take no places from lines worth showing; more lines are merged than
// shown only as far as the two limits allow.
std::vector<std::string> status_log_lines(std::string_view root_text) {
  std::vector<std::string> kept;
  for (std::string& line : diagnostics::merge_log_tails(diagnostics::receiver_log_sources(root_text), kLocalStatusMergedLogLines)) {
    if (!diagnostics::is_loopback_http_log_line(line)) kept.push_back(std::move(line));
  }
  const std::size_t first = kept.size() > kLocalStatusShownLogLines ? kept.size() - kLocalStatusShownLogLines : 0;
  std::vector<std::string> shown;
  // Redaction comes last, so the loopback filter sees the raw text and only lines that are shown
  // are processed.
  for (std::size_t i = first; i < kept.size(); ++i) shown.push_back(diagnostics::redact_log_text(kept[i]));
  return shown;
}

// The length tells whether a comma is due: a buffer holding just "{" has size 1 and gets none. The
// object must therefore start its own buffer; after any other prefix the first key would get a
// comma.
void append_key(std::string& out, std::string_view key) {
  if (out.size() > 1) out += ',';
  native_receiver::state::append_json_string(out, key);
  out += ':';
}

void append_field(std::string& out, std::string_view key, const std::string& value) {
  append_key(out, key);
  native_receiver::state::append_json_string(out, value);
}

// An absent value is written as null and its key stays, so a reader finds the same set of keys in
// each record.
void append_field(std::string& out, std::string_view key, const OptionalText& value) {
  append_key(out, key);
  if (value) {
    native_receiver::state::append_json_string(out, *value);
  } else {
    out += "null";
  }
}

void append_field(std::string& out, std::string_view key, bool value) {
  append_key(out, key);
  out += value ? "true" : "false";
}

void append_field(std::string& out, std::string_view key, std::uint64_t value) {
  append_key(out, key);
  native_receiver::state::append_json_unsigned(out, value);
}

void append_field(std::string& out, std::string_view key, const std::optional<std::uint64_t>& value) {
  append_key(out, key);
  if (value) {
    native_receiver::state::append_json_unsigned(out, *value);
  } else {
    out += "null";
  }
}

// Rates have a function of their own: a double passed to append_field would be ambiguous between
// the bool and unsigned overloads.
void append_rate(std::string& out, std::string_view key, double value) {
  append_key(out, key);
  native_receiver::state::append_json_float(out, value);
}

// Steps on the index: one snapshot, so every figure comes from one committed
// state; its read transaction ends when this returns. Sets only what the index
// tells: the active upload, the resource figures and the devices.
std::expected<BackupSpaceLocalStatus, std::string> read_index_figures(const desktop::BackupSpace& space) {
  auto snapshot = native_receiver::state::open_receiver_status_snapshot(fs::path(space.path));
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));

  BackupSpaceLocalStatus record;
  const std::optional<ActiveUpload> active = find_active_upload(snapshot->state);
  if (active) {
    record.active_upload_id = active->id;
    record.active_upload_started_at = active->created_at;
    // The active upload is the one with the latest created_at, so its start is also the latest
    // upload time.
    record.latest_upload_at = active->created_at;
  }
  // Summed even when a running receiver's figures will replace them: the sums
  // cost a few indexed reads, and so the figures do not depend on the receiver.
  desktop::ResourceStatusSummary summary;
  // Set before the summing, since the summary carries the upload in as well as the figures out.
  // Without an active upload it stays unset.
  if (active) summary.active_upload_id = active->id;
  if (auto summed = desktop::summarize_indexed_resources(*snapshot, summary); !summed) {
    return std::unexpected(std::move(summed.error()));
  }
  // Must come before copy_summary, which moves the list into the record.
  desktop::order_active_resources(summary.active_resources);
  copy_summary(summary, record);

  read_devices(snapshot->state, record);
  return record;
}

// The last index figures of each backup root whose files had settled, shared
// by every poll of the process.
class IndexFiguresCache {
 public:
  // A root whose stamp differs is a miss, just like an unknown root. The figures are returned as a
  // copy, so the caller can lay live values over them without changing the cache.
  std::optional<BackupSpaceLocalStatus> find(const std::string& root, const IndexStamp& stamp) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(root);
    if (it == entries_.end() || it->second.stamp != stamp) return std::nullopt;
    return it->second.figures;
  }
  void store(const std::string& root, const IndexStamp& stamp, const BackupSpaceLocalStatus& figures) {
    std::lock_guard lock(mutex_);
    // Keeps one entry per root: newer figures replace the older ones together with their stamp.
    entries_.insert_or_assign(root, Entry{stamp, figures});
  }

 private:
  struct Entry {
    IndexStamp stamp;
    BackupSpaceLocalStatus figures;
  };
  // Guards entries_ and is held only for the lookup or the store, not while an index is read. Two
  // polls may thus read the same root at once, and the later store stays.
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

// Created at the first call; C++ makes that initialization safe between threads.
IndexFiguresCache& index_figures_cache() {
  static IndexFiguresCache cache;
  return cache;
}

// The index's figures: the last poll's while the index files are as they were
// then (a stat each, no query), else read afresh. The stamp is taken before the
// read, so a write during the read shows at the next poll.
std::expected<BackupSpaceLocalStatus, std::string> index_figures(const desktop::BackupSpace& space) {
  // Without a stamp the cache is neither asked nor filled, and the index is read at each poll.
  const std::optional<IndexStamp> stamp = native_receiver::state::read_index_stamp(fs::path(space.path));
  if (stamp) {
    if (auto cached = index_figures_cache().find(space.path, *stamp)) return std::move(*cached);
  }
  auto figures = read_index_figures(space);
  // Stored only when the read succeeded and the stamp taken before it counts as settled by now.
  // Otherwise the next poll reads again; an error is not cached.
  if (figures && stamp && native_receiver::state::is_index_stamp_settled(*stamp, platform::env().system_now())) {
    index_figures_cache().store(space.path, *stamp, *figures);
  }
  return figures;
}

}  // namespace

// Pairs the id as given with the trimmed creation time. An upload whose time is missing, blank or
// not text yields nothing, which keeps it from becoming the active one.
std::optional<std::pair<std::string, std::string>> read_upload_created_at(std::string_view upload_id,
                                                                          const nlohmann::json& upload) {
  OptionalText created_at = text_member(upload, "created_at");
  if (!created_at) return std::nullopt;
  return std::pair{std::string(upload_id), std::move(*created_at)};
}

// True only when a volume was recorded, the path is surely missing and its nearest existing
// ancestor lies on another volume. Take /media/disk/backup recorded on volume A: with the disk
// gone, /media on volume B is found and the answer is true. If only the folder was deleted,
// /media/disk is still on A and the answer is false. Doubt at any step gives false.
bool is_backup_volume_unmounted(const fs::path& path, const std::optional<platform::VolumeIdentity>& volume_identity) {
  if (!volume_identity) return false;
  // Whether the path is there; nothing when that cannot be told.
  const auto exists = [](const fs::path& p) -> std::optional<bool> {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(p, ec);
    if (fs::exists(status)) return true;
    if (status.type() == fs::file_type::not_found) return false;
    return std::nullopt;
  };
  // An empty optional also differs from false, so this returns both for a path that is there and
  // for one that cannot be told.
  if (exists(path) != false) return false;
  std::error_code ec;
  // A relative path is made absolute first, so that the walk upwards can reach existing folders
  // and ends at the root.
  fs::path ancestor = fs::absolute(path, ec);
  if (ec) return false;
  while (ancestor.has_relative_path()) {  // the root always exists
    ancestor = ancestor.parent_path();
    const std::optional<bool> found = exists(ancestor);
    if (!found) return false;
    if (*found) break;
  }
  auto identity = platform::env().volume_identity(ancestor);
  // If the ancestor's volume cannot be identified, the folder is reported as merely missing.
  return identity && *identity != *volume_identity;
}

// Builds the record in layers, each laid over the one before: index figures, identity and folder
// flags, live receiver, then values derived from the result. `running` is null when the space has
// no running receiver.
std::expected<BackupSpaceLocalStatus, std::string> compute_backup_space_local_status(
    const desktop::BackupSpace& space, const NativeReceiverStatus* running) {
  const FolderState folder = folder_state(space);
  BackupSpaceLocalStatus record;
  if (folder.available) {
    // Runs before the index and the logs are read, so that both are looked up after any migration.
    diagnostics::migrate_legacy_backup_layout(space.path);
    auto figures = index_figures(space);
    if (!figures) return std::unexpected(std::move(figures.error()));
    record = std::move(*figures);
  }
  // Set after the index figures, because those replace the whole record and carry none of these
  // fields.
  record.id = space.id;
  record.name = space.name;
  record.path = space.path;
  record.receiver_log_path = diagnostics::receiver_log_file(space.path).string();
  record.path_exists = folder.exists;
  record.path_is_directory = folder.is_directory;
  record.backup_volume_mismatch = folder.volume_mismatch;
  record.backup_volume_unmounted = folder.volume_unmounted;
  // An unavailable folder is a normal result, not an error. The receiver is ignored even if one
  // runs, and figures, log lines and free space keep their defaults.
  if (!folder.available) return record;

  if (running != nullptr) {
    record.device_connected = running->device_connected;
    record.receiver_url = running->receiver_url;
    record.receiver_port = running->port;
    record.receiver_uptime_seconds = running->uptime_seconds;
    record.receiver_running = running->running;
    // A receiver that reports no resources, bytes or devices would blank out what the index knows,
    // so only its connection facts above are taken.
    if (running->resource_count > 0 || running->total_bytes > 0 || running->device_count > 0) {
      record.device_count = running->device_count;
      record.device_id = running->device_id;
      record.device_name = running->device_name;
      record.device_info = running->device_info;
      record.device_last_seen_at = running->device_last_seen_at;
      // Decided apart from the device fields: a receiver with an older upload still supplies the
      // device, while the resource figures stay the index's.
      if (receiver_figures_replace(*running, record)) copy_receiver_figures(*running, record);
    }
  }
  // Must follow the receiver's step, which may have replaced device_info and device_name.
  fill_device_details(record);

  record.receiver_log_lines = status_log_lines(space.path);

  // When the free space cannot be read, the two volume fields are left as they are and the record
  // is still returned.
  if (auto room = platform::env().free_space(fs::path(space.path))) {
    record.backup_volume_capacity_bytes = room->total_bytes;
    record.backup_volume_available_bytes = room->available_bytes;
  }
  return record;
}

// Returns one record per configured space, in the order of the settings. The first space that
// fails ends the call with its error, and the records made so far are dropped.
std::expected<std::vector<BackupSpaceLocalStatus>, std::string> collect_backup_space_local_statuses(
    const desktop::DesktopSettings& settings, desktop::BackupSpaceReceiverSessions& sessions) {
  std::map<std::string, NativeReceiverStatus> running;
  {
    // The lock is held only while the receivers' states are copied. The folder, index and log
    // reads below can be slow and would otherwise hold up whoever needs the sessions.
    auto slots = sessions.slots.lock();
    if (!slots) return std::unexpected(std::string(desktop::kReceiverSessionLockFailed));
    running = desktop::snapshot_running_receivers(**slots);
  }
  std::vector<BackupSpaceLocalStatus> statuses;
  statuses.reserve(settings.backup_spaces.size());
  for (const desktop::BackupSpace& space : settings.backup_spaces) {
    // Receivers are matched by space id; one whose id is not in the settings is left out of the
    // result.
    auto found = running.find(space.id);
    auto record = compute_backup_space_local_status(space, found == running.end() ? nullptr : &found->second);
    if (!record) return std::unexpected(std::move(record.error()));
    statuses.push_back(std::move(*record));
  }
  return statuses;
}

// Writes the members in a fixed order. It fails only when an active resource cannot be serialized,
// and then the partly built text is discarded.
std::expected<std::string, std::string> serialize_backup_space_local_status(const BackupSpaceLocalStatus& s) {
  std::string out = "{";
  append_field(out, "id", s.id);
  append_field(out, "name", s.name);
  append_field(out, "path", s.path);
  append_field(out, "path_exists", s.path_exists);
  append_field(out, "path_is_directory", s.path_is_directory);
  append_field(out, "backup_volume_mismatch", s.backup_volume_mismatch);
  append_field(out, "backup_volume_unmounted", s.backup_volume_unmounted);
  append_field(out, "device_count", s.device_count);
  append_field(out, "device_connected", s.device_connected);
  append_field(out, "device_id", s.device_id);
  append_field(out, "device_name", s.device_name);
  append_key(out, "device_info");
  if (s.device_info) {
    // Written as stored, with all its members, beside the labels derived from it.
    native_receiver::state::append_json_value(out, *s.device_info);
  } else {
    out += "null";
  }
  append_field(out, "device_model", s.device_model);
  append_field(out, "device_model_identifier", s.device_model_identifier);
  append_field(out, "device_system_label", s.device_system_label);
  append_field(out, "device_folder_name", s.device_folder_name);
  append_field(out, "device_last_seen_at", s.device_last_seen_at);
  append_field(out, "resource_count", s.resource_count);
  append_field(out, "verified_resource_count", s.verified_resource_count);
  append_field(out, "verified_bytes", s.verified_bytes);
  append_field(out, "backup_volume_capacity_bytes", s.backup_volume_capacity_bytes);
  append_field(out, "backup_volume_available_bytes", s.backup_volume_available_bytes);
  append_field(out, "pending_resource_count", s.pending_resource_count);
  append_field(out, "uploading_resource_count", s.uploading_resource_count);
  append_field(out, "failed_resource_count", s.failed_resource_count);
  append_field(out, "audit_failed_resource_count", s.audit_failed_resource_count);
  append_field(out, "received_bytes", s.received_bytes);
  append_field(out, "total_bytes", s.total_bytes);
  append_field(out, "active_resource_name", s.active_resource_name);
  append_field(out, "active_resource_received_bytes", s.active_resource_received_bytes);
  append_field(out, "active_resource_total_bytes", s.active_resource_total_bytes);
  append_rate(out, "active_resource_bytes_per_second", s.active_resource_bytes_per_second);
  append_field(out, "active_resource_started_at", s.active_resource_started_at);
  append_field(out, "active_resource_updated_at", s.active_resource_updated_at);
  append_key(out, "active_resources");
  out += '[';
  for (std::size_t i = 0; i < s.active_resources.size(); ++i) {
    // Commas go by position here, because append_key's length test works only for the keys of the
    // outer object.
    if (i > 0) out += ',';
    if (WriteResult written = native_receiver::state::serialize_active_resource(s.active_resources[i], out);
        !written) {
      return std::unexpected(std::move(written.error()));
    }
  }
  out += ']';
  append_field(out, "active_upload_id", s.active_upload_id);
  append_field(out, "active_upload_started_at", s.active_upload_started_at);
  append_field(out, "active_upload_updated_at", s.active_upload_updated_at);
  append_field(out, "active_upload_resource_count", s.active_upload_resource_count);
  append_field(out, "active_upload_completed_resource_count", s.active_upload_completed_resource_count);
  append_field(out, "active_upload_pending_resource_count", s.active_upload_pending_resource_count);
  append_field(out, "active_upload_uploading_resource_count", s.active_upload_uploading_resource_count);
  append_field(out, "active_upload_failed_resource_count", s.active_upload_failed_resource_count);
  append_field(out, "active_upload_audit_failed_resource_count", s.active_upload_audit_failed_resource_count);
  append_field(out, "active_upload_received_bytes", s.active_upload_received_bytes);
  append_field(out, "active_upload_total_bytes", s.active_upload_total_bytes);
  append_rate(out, "active_upload_bytes_per_second", s.active_upload_bytes_per_second);
  append_field(out, "latest_upload_at", s.latest_upload_at);
  append_field(out, "receiver_url", s.receiver_url);
  append_key(out, "receiver_port");
  if (s.receiver_port) {
    native_receiver::state::append_json_unsigned(out, *s.receiver_port);
  } else {
    out += "null";
  }
  append_field(out, "receiver_uptime_seconds", s.receiver_uptime_seconds);
  append_field(out, "receiver_running", s.receiver_running);
  append_field(out, "receiver_log_path", s.receiver_log_path);
  append_key(out, "receiver_log_lines");
  out += '[';
  for (std::size_t i = 0; i < s.receiver_log_lines.size(); ++i) {
    if (i > 0) out += ',';
    native_receiver::state::append_json_string(out, s.receiver_log_lines[i]);
  }
  // Closes the list of log lines and the record's object together.
  out += "]}";
  return out;
}

// Gives "[]" for no records. Each record is built in a buffer of its own, because append_key
// judges the first key by the buffer's length: writing straight after "[" would make "[{" of size
// 2 and put a comma before "id".
std::expected<std::string, std::string> serialize_backup_space_local_statuses(
    const std::vector<BackupSpaceLocalStatus>& statuses) {
  std::string out = "[";
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    if (i > 0) out += ',';
    auto record = serialize_backup_space_local_status(statuses[i]);
    if (!record) return std::unexpected(std::move(record.error()));
    out += *record;
  }
  out += ']';
  return out;
}

}  // namespace corvanta::space_status
