// The read side of a space's index: whether a committed state exists, the whole
// stored state as one combined JSON text (from the database or from an older
// JSON index file), and the check that such a text is JSON at all.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "native_receiver/state/native_receiver_persist.h"
#include "native_receiver/state/sqlite_connection.h"

namespace corvanta::native_receiver::state {

// The refusal of a present database that holds no committed state.
inline constexpr std::string_view kNoCommittedStateRefusal =
    "receiver index database has no committed state; refusing to treat it as empty";

// The base payload text, unparsed; none when the database holds no committed
// state at all. Resource rows without a base row are an error. Runs inside the
// caller's transaction, if any, and opens none.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> read_committed_base_payload(
    SqliteConnection& connection);

// The base payload with every resource row merged into its "resources" object
// and the cleanup event rows, when there are any, as its "cleanup_events" array
// in the order recorded, read inside one read transaction that is never committed. None when the
// database holds no committed state (a missing database is created by the open).
[[nodiscard]] std::expected<std::optional<std::string>, std::string> load_receiver_index_snapshot(
    const std::filesystem::path& database_path);

// Succeeds when `text` is one well-formed JSON value of any kind; `path` only
// names the file in the error.
[[nodiscard]] std::expected<void, std::string> validate_receiver_index_json(
    std::string_view text, const std::filesystem::path& path);

// The stored state of a backup space as a combined index text: from its index
// database when that file is present, else from an older JSON index file; none
// when the space has neither. A present database without a committed state is
// refused rather than taken for an empty space.
[[nodiscard]] std::expected<std::optional<std::string>, std::string>
read_backup_space_receiver_index(const std::filesystem::path& backup_root);

// An older JSON index file: its whole text and the state parsed from it.
struct ReceiverIndexFile {
  std::string text;
  NativeReceiverPersist state;
};

// Reads an older JSON index file, which must be UTF-8 text of the persisted
// state's form: "unable to read receiver index at {path}: {error}", or the
// error of parse_receiver_index_json.
[[nodiscard]] std::expected<ReceiverIndexFile, std::string> read_receiver_index_file(
    const std::filesystem::path& path);

// The whole text as a NativeReceiverPersist, or "receiver index at {path} is
// damaged and was not replaced: {error}"; `path` only names the source.
[[nodiscard]] std::expected<NativeReceiverPersist, std::string> parse_receiver_index_json(
    std::string_view text, const std::filesystem::path& path);

// Calls `visit` with each row of resource_state in resource id order, the
// payload as UTF-8 text, with the texts of the combined reads for rows that
// cannot be read. Stops at the first failure, `visit`'s included.
[[nodiscard]] std::expected<void, std::string> for_each_resource_row_text(
    SqliteConnection& connection,
    const std::function<std::expected<void, std::string>(std::string&& resource_id,
                                                         std::string&& payload)>& visit);

// Calls `visit` with each row of resource_state in resource id order, the
// payload parsed as JSON. `damaged_format` is the text for a payload that is not
// JSON, with the resource id and the parser's error. Stops at the first failure.
[[nodiscard]] std::expected<void, std::string> for_each_resource_payload(
    SqliteConnection& connection, std::string_view damaged_format,
    const std::function<void(std::string&& resource_id, nlohmann::json&& payload)>& visit);

// A file's metadata can be read (a missing file, or any failure, is absent).
bool is_index_file_present(const std::filesystem::path& path);

// The whole file, which must be valid UTF-8. The error is the cause alone.
[[nodiscard]] std::expected<std::string, std::string> read_utf8_text_file(
    const std::filesystem::path& path);

}  // namespace corvanta::native_receiver::state
