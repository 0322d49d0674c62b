#include "native_receiver/library/media_discovery_merge.h"

#include <map>
#include <utility>

#include <nlohmann/json.hpp>

#include "native_receiver/state/archive_rule.h"
#include "native_receiver/state/index_reads.h"
#include "native_receiver/state/index_schema.h"
#include "native_receiver/state/index_store.h"
#include "native_receiver/state/library_index.h"
#include "native_receiver/state/native_receiver_persist.h"
#include "native_receiver/state/receiver_persist.h"
#include "native_receiver/state/resource_rows.h"
#include "native_receiver/state/saturating_count.h"
#include "native_receiver/state/sqlite_connection.h"
#include "platform/utc_time.h"

namespace corvanta::native_receiver::library {
namespace {

using state::NativeResource;
using state::NativeReceiverState;
using Failure = std::unexpected<std::string>;

constexpr std::string_view kInsertRow =
    "INSERT INTO resource_state "
    "(resource_id, payload, status, received_bytes, size, updated_at, "
    "upload_id, device_id, resource_kind, captured_sort, search_text, device_name, stored, "
    "removed) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, 0) "
    "ON CONFLICT(resource_id) DO NOTHING";

bool is_known(const NativeReceiverState& state, const NativeResource& record) {
  if (state.resources.contains(record.resource_id) || !record.final_path) return true;
  const state::ReceiverLibraryIndex& index = state.library_index;
  if (index.final_path_refs.contains(state::path_text_with_forward_slashes(*record.final_path))) {
    return true;
  }
  const std::string relative = state::path_text_with_forward_slashes(
      record.storage_relative_path.value_or(std::string()));
  return index.relative_path_refs.contains(relative);
}

// The committed base payload patched for the merge: no "resources", and the
// virtual upload added to "uploads" unless one is there.
std::expected<nlohmann::json, std::string> patched_base(state::SqliteConnection& connection,
                                                        const NativeReceiverState& state,
                                                        const state::NativeUpload& upload) {
  nlohmann::json base;
  auto select = connection.prepare("SELECT payload FROM receiver_state WHERE id = 1");
  if (!select) return Failure("unable to read media discovery base state: " + select.error());
  auto row = select->step();
  if (!row) return Failure("unable to read media discovery base state: " + row.error());
  if (*row) {
    auto payload = select->column_text(0);
    if (!payload) return Failure("unable to read media discovery base state: " + payload.error());
    try {
      base = nlohmann::json::parse(*payload);
    } catch (const nlohmann::json::exception& e) {
      return Failure(std::string("media discovery base state is damaged: ") + e.what());
    }
  } else {
    auto projected = state::native_receiver_persist_to_value(state::project_receiver_persist(state, {}));
    if (!projected) return Failure("unable to serialize media discovery state: " + projected.error());
    base = std::move(*projected);
  }

  if (!base.is_object()) return Failure(std::string("media discovery state must be an object"));
  base.erase("resources");
  nlohmann::json& uploads = base["uploads"];
  if (uploads.is_null()) uploads = nlohmann::json::object();
  if (!uploads.is_object()) return Failure(std::string("media discovery uploads state must be an object"));
  if (!uploads.contains(state::kLegacyImportUploadId)) {
    auto value = state::native_upload_to_value(upload);
    if (!value) return Failure("unable to serialize media discovery upload: " + value.error());
    uploads[std::string(state::kLegacyImportUploadId)] = std::move(*value);
  }
  return base;
}

std::expected<void, std::string> insert_rows(state::SqliteConnection& connection,
                                             const NativeReceiverState& state,
                                             const std::vector<NativeResource>& added) {
  auto insert = connection.prepare(kInsertRow);
  if (!insert) return Failure("unable to prepare media discovery resource state: " + insert.error());
  const state::NativeUpload* upload = find_legacy_import_upload(state.uploads);
  for (const NativeResource& record : added) {
    auto payload = state::native_resource_to_json(record);
    if (!payload) return Failure("unable to serialize media discovery resource state: " + payload.error());
    const state::ResourceIndexColumns columns = state::resource_index_columns(record, upload);
    auto received = state::checked_sqlite_integer(record.received_bytes, "received_bytes");
    if (!received) return Failure(std::move(received.error()));
    auto size = state::checked_sqlite_integer(record.size, "size");
    if (!size) return Failure(std::move(size.error()));
    auto bound = state::bind_resource_row(
        *insert, {record.resource_id, *payload, record.status, *received, *size, record.updated_at, columns},
        false);
    if (bound) bound = insert->run();
    if (!bound) return Failure("unable to write media discovery resource state: " + bound.error());
  }
  return {};
}

// The database side, into an index that exists.
std::expected<void, std::string> store_into_index(const NativeReceiverState& state,
                                                  const state::NativeUpload& upload,
                                                  const std::vector<NativeResource>& added,
                                                  MergeConnection& connection) {
  if (!connection) {
    auto opened = state::open_receiver_index(state.database_path);
    if (!opened) return Failure(std::move(opened.error()));
    connection.emplace(std::move(*opened));
  }
  return state::run_write_transaction(
      *connection,
      {"unable to start media discovery transaction: ", "unable to commit media discovery transaction: "},
      [&]() -> std::expected<void, std::string> {
        auto base = patched_base(*connection, state, upload);
        if (!base) return Failure(std::move(base.error()));
        std::string text;
        try {
          text = base->dump();
        } catch (const nlohmann::json::exception& e) {
          return Failure(std::string("unable to serialize media discovery base state: ") + e.what());
        }
        if (auto written = state::write_receiver_base_state(*connection, text); !written) {
          return Failure("unable to write media discovery base state: " + written.error());
        }
        return insert_rows(*connection, state, added);
      });
}

// A space without an index gets one built whole, base row and the new rows
// together, so no crash can leave a database without a committed state.
std::expected<void, std::string> create_index(const NativeReceiverState& state,
                                              const std::vector<NativeResource>& added) {
  state::NativeReceiverPersist persist = state::project_receiver_persist(state, {});
  for (const NativeResource& record : added) persist.resources.emplace(record.resource_id, record);
  auto value = state::native_receiver_persist_to_value(persist);
  if (!value) return Failure("unable to serialize media discovery state: " + value.error());
  return state::write_receiver_index_value(state.database_path, std::move(*value));
}

}  // namespace

state::NativeUpload make_legacy_import_upload() {
  return state::NativeUpload{
      .upload_id = std::string(state::kLegacyImportUploadId),
      .device_id = std::string(state::kLegacyImportUploadId),
      .device_name = std::string(kLegacyImportDeviceName),
      .device_info = std::nullopt,
      .device_folder_name = std::nullopt,
      .created_at = platform::format_utc_now(),
  };
}

const state::NativeUpload* find_legacy_import_upload(const state::UploadMap& uploads) {
  auto found = uploads.find(std::string(state::kLegacyImportUploadId));
  return found == uploads.end() ? nullptr : &found->second;
}

std::expected<MergedMedia, std::string> merge_discovered_media(state::ReceiverStateCell& cell,
                                                               std::vector<NativeResource>& batch,
                                                               MergeConnection* kept_connection) {
  MergeConnection own_connection;
  MergeConnection& connection = kept_connection != nullptr ? *kept_connection : own_connection;
  std::vector<NativeResource> records = std::exchange(batch, {});
  const state::NativeUpload upload = make_legacy_import_upload();
  auto guard = cell.lock();
  if (!guard) return Failure(std::string("receiver lock failed while merging media discovery"));
  NativeReceiverState& state = **guard;
  const bool had_upload = find_legacy_import_upload(state.uploads) != nullptr;
  const bool had_listing = state.library_index.upload_resources.contains(std::string(state::kLegacyImportUploadId));

  std::vector<NativeResource> added;
  MergedMedia merged;
  for (NativeResource& record : records) {
    if (is_known(state, record)) continue;
    state::add_resource_to_library_index(state.library_index, record, state.uploads);
    state.resources.emplace(record.resource_id, record);
    ++merged.added_files;
    state::saturating_add(merged.added_bytes, record.size);
    added.push_back(std::move(record));
  }
  if (added.empty()) return MergedMedia{};
  if (!had_upload) state.uploads.emplace(upload.upload_id, upload);

  auto stored = connection || state::is_index_file_present(state.database_path)
                    ? store_into_index(state, upload, added, connection)
                    : create_index(state, added);
  if (!stored) {
    connection.reset();
    // Resources were added to the index before the upload was there; they go
    // the same way, with the uploads as they were.
    if (!had_upload) state.uploads.erase(upload.upload_id);
    for (const NativeResource& record : added) {
      state::replace_resource_in_library_index(state.library_index, record, nullptr, state.uploads);
      state.resources.erase(record.resource_id);
    }
    // Removal leaves the upload's (now empty) listing behind; so must this undo not.
    if (!had_listing) state.library_index.upload_resources.erase(std::string(state::kLegacyImportUploadId));
    return Failure(std::move(stored.error()));
  }
  return merged;
}

}  // namespace corvanta::native_receiver::library
