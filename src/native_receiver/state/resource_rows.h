// How one resource becomes a row of resource_state: its derived query columns,
// the range check of integers bound into SQLite, the ids that cleanup events
// name, and the writer of a whole set of rows from resource JSON.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "native_receiver/state/native_resource.h"
#include "native_receiver/state/sqlite_connection.h"

namespace corvanta::native_receiver::state {

// The derived columns of one resource row, on which library queries filter and sort.
struct ResourceIndexColumns {
  std::string upload_id;
  std::string device_id;      // of the resource's upload; empty without it
  std::string device_name;    // of the resource's upload; empty without it
  std::string resource_kind;  // "photo", "video" or "other"
  std::string captured_sort;  // capture time when known, else updated_at
  std::string search_text;
  bool stored = false;   // the resource has a final path
  bool removed = false;  // a cleanup event names the resource
};

// The thirteen values of a resource row ahead of `removed`, as both the full
// store and the resource delta bind them.
struct ResourceRowValues {
  std::string_view resource_id;
  std::string_view payload;
  std::string_view status;
  std::int64_t received_bytes = 0;
  std::int64_t size = 0;
  std::string_view updated_at;
  const ResourceIndexColumns& columns;
};

// Resets `statement` and binds ?1 to ?13 from `row`, and ?14 (`removed`) when
// `bind_removed` is set. Fails with the database library's text.
[[nodiscard]] std::expected<void, std::string> bind_resource_row(SqliteStatement& statement,
                                                                 const ResourceRowValues& row,
                                                                 bool bind_removed);

// Resource id to resource JSON, visited in ascending byte order of the ids.
using ResourceJsonMap = nlohmann::json::object_t;

// The identifying texts of a resource, in search-text order: filename, asset_id,
// resource_id, upload_id, sha256, resource_type, media_type, final_path,
// storage_relative_path, device id, device name.
using SearchTexts = std::array<std::string_view, 11>;

// "photo", "video" or "other", from the media type and resource type (ASCII
// letters compared without case; the photo rule wins over the video rule).
std::string classify_resource_kind(std::string_view media_type, std::string_view resource_type);

// The non-blank texts, ASCII capitals lowered, joined by line feeds.
std::string join_search_text(const SearchTexts& texts);

// `value` as a signed SQLite INTEGER, or "receiver resource {label} exceeds
// SQLite INTEGER range".
[[nodiscard]] std::expected<std::int64_t, std::string> checked_sqlite_integer(
    std::uint64_t value, std::string_view label);

// Every string in the "resource_ids" array of each element of `cleanup_events`
// (a JSON array); elements of other shapes are passed over.
std::set<std::string> collect_cleanup_resource_ids(const nlohmann::json& cleanup_events);

// The derived columns of a typed resource and its upload (nullptr when the
// upload is not known); `removed` is always false.
ResourceIndexColumns resource_index_columns(const NativeResource& resource, const NativeUpload* upload);

// The derived columns of a resource given as JSON. `uploads` maps upload ids to
// upload JSON; any other value counts as no uploads. Members of an unexpected
// JSON kind count as empty or absent.
ResourceIndexColumns resource_index_columns_from_json(const nlohmann::json& resource,
                                                      const nlohmann::json& uploads,
                                                      bool removed);

// The stored figures of a resource given as JSON: status and updated_at when
// they are texts (else empty), the byte counts when non-negative integers (else
// 0), or "receiver resource {key} exceeds SQLite INTEGER range". The texts point
// into `resource`.
struct ResourceRowFigures {
  std::string_view status;
  std::string_view updated_at;
  std::int64_t received_bytes = 0;
  std::int64_t size = 0;
};
[[nodiscard]] std::expected<ResourceRowFigures, std::string> resource_row_figures_from_json(
    const nlohmann::json& resource);

// Upserts one row per resource, taking uploads and cleanup events from
// `base_payload`. Runs inside the caller's write transaction and stops at the
// first failing row.
[[nodiscard]] std::expected<void, std::string> write_resource_rows(
    SqliteConnection& connection, const ResourceJsonMap& resources,
    const nlohmann::json& base_payload);

}  // namespace corvanta::native_receiver::state
