/*
 * Derives the column values of resource_state rows, from typed resources or from stored JSON, and
 * binds them to an upsert. For a full store, write_resource_rows collects the uploads and the
 * cleaned-up ids once, prepares one statement and then derives, binds and runs it for each
 * resource. Typed and JSON derivation share the kind and search-text helpers and must feed them
 * the same texts in the same order, or a row would differ by the route it was written. JSON
 * members of an odd shape become empty or 0; out-of-range integers, failed serialization and
 * database errors are reported.
 */
#include "native_receiver/state/resource_rows.h"

#include <fmt/format.h>

#include <limits>

#include "platform/text_trim.h"

namespace corvanta::native_receiver::state {
namespace {

// Unlike the upsert for deltas, this one also overwrites `removed`, so ?14 has to be bound on each
// run. ?1 to ?13 must keep the same meaning in both statements, because bind_resource_row serves
// both.
constexpr std::string_view kUpsertResourceRow =
    "INSERT INTO resource_state "
    "(resource_id, payload, status, received_bytes, size, updated_at, "
    "upload_id, device_id, resource_kind, captured_sort, search_text, device_name, stored, "
    "removed) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14) "
    "ON CONFLICT(resource_id) DO UPDATE SET "
    "payload = excluded.payload, status = excluded.status, "
    "received_bytes = excluded.received_bytes, size = excluded.size, "
    "updated_at = excluded.updated_at, upload_id = excluded.upload_id, "
    "device_id = excluded.device_id, resource_kind = excluded.resource_kind, "
    "captured_sort = excluded.captured_sort, search_text = excluded.search_text, "
    "device_name = excluded.device_name, stored = excluded.stored, removed = excluded.removed";

// Changes only the bytes A to Z, whatever the locale, so the bytes of multi-byte UTF-8 characters
// pass through untouched: "É.JPG" becomes "É.jpg".
std::string ascii_lower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

// The member `key` of `object` when it is a string, else the empty text.
std::string_view string_member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  // The view points into `object`, so it must not outlive that JSON value.
  return it->get_ref<const nlohmann::json::string_t&>();
}

// A non-negative JSON integer member, range-checked; 0 for anything else.
std::expected<std::int64_t, std::string> byte_count_member(const nlohmann::json& resource,
                                                           std::string_view key) {
  if (!resource.is_object()) return 0;
  auto it = resource.find(key);
  if (it == resource.end()) return 0;
  // The unsigned case has to come first, since is_number_integer is also true for unsigned values.
  // Read as signed, 2^63 would turn negative and end as 0 instead of as a range error. Values such
  // as -5, 1.5 or "7" do give 0.
  if (it->is_number_unsigned()) return checked_sqlite_integer(it->get<std::uint64_t>(), key);
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return it->get<std::int64_t>();
  return 0;
}

std::expected<void, std::string> write_one_row(SqliteStatement& upsert,
                                               const std::string& resource_id,
                                               const nlohmann::json& resource,
                                               const nlohmann::json& uploads,
                                               const std::set<std::string>& removed_ids) {
  std::string payload;
  try {
    // dump throws when a string holds invalid UTF-8; catching it here turns that into an ordinary
    // error result.
    payload = resource.dump();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string("unable to serialize receiver resource state: ") + e.what());
  }
  auto figures = resource_row_figures_from_json(resource);
  if (!figures) return std::unexpected(std::move(figures.error()));
  // The stored id and the removed flag go by the map key, whereas the search text takes the
  // resource_id member inside the JSON.
  ResourceIndexColumns columns =
      resource_index_columns_from_json(resource, uploads, removed_ids.contains(resource_id));

  std::expected<void, std::string> bound = bind_resource_row(
      upsert,
      {resource_id, payload, figures->status, figures->received_bytes, figures->size, figures->updated_at,
       columns},
      true);
  if (bound) bound = upsert.run();
  if (!bound) {
    return std::unexpected("unable to write receiver resource state: " + bound.error());
  }
  return {};
}

}  // namespace

// The words match anywhere in the resource type, and the order of the tests decides mixed cases:
// "video/quicktime" with type "live" is a photo, "video/mp4" with an empty type is a video, and
// "application/pdf" with type "document" is other.
std::string classify_resource_kind(std::string_view media_type, std::string_view resource_type) {
  std::string media = ascii_lower(media_type);
  std::string type = ascii_lower(resource_type);
  auto contains = [&](std::string_view word) { return type.find(word) != std::string::npos; };
  if (media.starts_with("image/") || contains("photo") || contains("live")) return "photo";
  if (media.starts_with("video/") || contains("video")) return "video";
  return "other";
}

// Trimming only decides whether a text is blank; a kept text goes in with its own outer spaces.
// Texts "IMG_1.JPG", "  " and "A1" followed by blanks give "img_1.jpg" and "a1" with a single line
// feed between them.
std::string join_search_text(const SearchTexts& texts) {
  std::string joined;
  bool first = true;
  for (std::string_view text : texts) {
    if (platform::trim_unicode(text).empty()) continue;
    if (!first) joined += '\n';
    joined += ascii_lower(text);
    first = false;
  }
  return joined;
}

// Compares while still unsigned: 9223372036854775807 passes and the next value fails. Without the
// check, the cast would store such a count as a negative number.
std::expected<std::int64_t, std::string> checked_sqlite_integer(std::uint64_t value,
                                                                std::string_view label) {
  if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::unexpected(fmt::format("receiver resource {} exceeds SQLite INTEGER range", label));
  }
  return static_cast<std::int64_t>(value);
}

// The set keeps an id once however many events name it, and lets the row writer look up each
// resource quickly.
std::set<std::string> collect_cleanup_resource_ids(const nlohmann::json& cleanup_events) {
  std::set<std::string> ids;
  if (!cleanup_events.is_array()) return ids;
  for (const nlohmann::json& event : cleanup_events) {
    if (!event.is_object()) continue;
    auto it = event.find("resource_ids");
    if (it == event.end() || !it->is_array()) continue;
    for (const nlohmann::json& id : *it) {
      if (id.is_string()) ids.insert(id.get<std::string>());
    }
  }
  return ids;
}

ResourceIndexColumns resource_index_columns(const NativeResource& resource,
                                            const NativeUpload* upload) {
  ResourceIndexColumns columns;
  columns.upload_id = resource.upload_id;
  if (upload != nullptr) {
    columns.device_id = upload->device_id;
    columns.device_name = upload->device_name;
  }
  columns.resource_kind = classify_resource_kind(resource.media_type, resource.resource_type);
  // An empty capture time falls back just like a missing one, as in the JSON variant; an empty
  // sort text would otherwise order the resource before all dated ones.
  columns.captured_sort = resource.captured_at && !resource.captured_at->empty()
                              ? *resource.captured_at
                              : resource.updated_at;
  // The explicit string_view matters: choosing between the string itself and "" would create a
  // temporary std::string, and the view would dangle after this line.
  std::string_view final_path = resource.final_path ? std::string_view(*resource.final_path) : "";
  // The device texts are read back from `columns`, so the upload has to be applied before this
  // call. The order matches the list in resource_index_columns_from_json.
  columns.search_text = join_search_text({
      resource.filename,
      resource.asset_id,
      resource.resource_id,
      resource.upload_id,
      resource.sha256,
      resource.resource_type,
      resource.media_type,
      final_path,
      resource.storage_relative_path ? std::string_view(*resource.storage_relative_path) : "",
      columns.device_id,
      columns.device_name,
  });
  // Tells only that a path is recorded; the disk is not consulted.
  columns.stored = !final_path.empty();
  return columns;
}

ResourceIndexColumns resource_index_columns_from_json(const nlohmann::json& resource,
                                                      const nlohmann::json& uploads,
                                                      bool removed) {
  ResourceIndexColumns columns;
  columns.upload_id = string_member(resource, "upload_id");
  if (uploads.is_object()) {
    // An unknown upload leaves both device texts empty, and so does an upload entry that is not an
    // object, because string_member then returns the empty text.
    if (auto it = uploads.find(columns.upload_id); it != uploads.end()) {
      columns.device_id = string_member(*it, "device_id");
      columns.device_name = string_member(*it, "device_name");
    }
  }
  columns.resource_kind = classify_resource_kind(string_member(resource, "media_type"),
                                                 string_member(resource, "resource_type"));
  std::string_view captured_at = string_member(resource, "captured_at");
  // Either view is copied into the column here, so the result does not depend on the JSON staying
  // alive.
  columns.captured_sort = captured_at.empty() ? string_member(resource, "updated_at") : captured_at;
  std::string_view final_path = string_member(resource, "final_path");
  columns.search_text = join_search_text({
      string_member(resource, "filename"),
      string_member(resource, "asset_id"),
      string_member(resource, "resource_id"),
      columns.upload_id,
      string_member(resource, "sha256"),
      string_member(resource, "resource_type"),
      string_member(resource, "media_type"),
      final_path,
      string_member(resource, "storage_relative_path"),
      columns.device_id,
      columns.device_name,
  });
  columns.stored = !final_path.empty();
  columns.removed = removed;
  return columns;
}

std::expected<ResourceRowFigures, std::string> resource_row_figures_from_json(
    const nlohmann::json& resource) {
  // Only the byte counts can fail here. When both are out of range, the error names
  // received_bytes, as it is checked first.
  auto received_bytes = byte_count_member(resource, "received_bytes");
  if (!received_bytes) return std::unexpected(std::move(received_bytes.error()));
  auto size = byte_count_member(resource, "size");
  if (!size) return std::unexpected(std::move(size.error()));
  return ResourceRowFigures{string_member(resource, "status"), string_member(resource, "updated_at"),
                            *received_bytes, *size};
}

std::expected<void, std::string> write_resource_rows(SqliteConnection& connection,
                                                     const ResourceJsonMap& resources,
                                                     const nlohmann::json& base_payload) {
  // A null JSON value for `uploads` to point at when the payload has no upload object; the column
  // derivation tests for an object and then leaves the device texts empty. Being static, it
  // outlives the pointer.
  static const nlohmann::json kNone;
  const nlohmann::json* uploads = &kNone;
  std::set<std::string> removed_ids;
  if (base_payload.is_object()) {
    if (auto it = base_payload.find("uploads"); it != base_payload.end() && it->is_object()) {
      uploads = &*it;
    }
    if (auto it = base_payload.find("cleanup_events"); it != base_payload.end()) {
      // Without cleanup events the set stays empty, and each row is then written with `removed` 0,
      // which also clears a flag set earlier.
      removed_ids = collect_cleanup_resource_ids(*it);
    }
  }
  auto upsert = connection.prepare(kUpsertResourceRow);
  if (!upsert) return std::unexpected("unable to prepare receiver resource state: " + upsert.error());
  // Rows are only inserted or updated. A row in the table whose id is absent from `resources` is
  // neither deleted nor changed here.
  for (const auto& [resource_id, resource] : resources) {
    if (auto written = write_one_row(*upsert, resource_id, resource, *uploads, removed_ids);
        !written) {
      return written;
    }
  }
  return {};
}

std::expected<void, std::string> bind_resource_row(SqliteStatement& statement,
                                                  const ResourceRowValues& row, bool bind_removed) {
  // SQLite refuses new bindings on a statement that has been stepped and not reset, so a reused
  // statement must be reset before the next row.
  statement.reset();
  std::expected<void, std::string> bound;
  // `bound` starts as success. After the first failure the remaining calls are skipped, so the
  // returned error belongs to the first value that could not be bound.
  auto bind = [&](auto&& call) {
    if (bound) bound = call();
  };
  bind([&] { return statement.bind_text(1, row.resource_id); });
  bind([&] { return statement.bind_text(2, row.payload); });
  bind([&] { return statement.bind_text(3, row.status); });
  bind([&] { return statement.bind_int64(4, row.received_bytes); });
  bind([&] { return statement.bind_int64(5, row.size); });
  bind([&] { return statement.bind_text(6, row.updated_at); });
  bind([&] { return statement.bind_text(7, row.columns.upload_id); });
  bind([&] { return statement.bind_text(8, row.columns.device_id); });
  bind([&] { return statement.bind_text(9, row.columns.resource_kind); });
  bind([&] { return statement.bind_text(10, row.columns.captured_sort); });
  bind([&] { return statement.bind_text(11, row.columns.search_text); });
  bind([&] { return statement.bind_text(12, row.columns.device_name); });
  bind([&] { return statement.bind_int64(13, row.columns.stored ? 1 : 0); });
  // The delta statement has only thirteen parameters, and binding a fourteenth would fail as out
  // of range.
  if (bind_removed) bind([&] { return statement.bind_int64(14, row.columns.removed ? 1 : 0); });
  return bound;
}

}  // namespace corvanta::native_receiver::state
