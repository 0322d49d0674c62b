// GET /api/v1/library/resources: one page of a backup space's library, filtered
// by status, presence on the phone, kind, device and a search text, in one of
// three orders, by offset or by a keyset cursor. Runs SQL over the resource
// rows of the space's index database on a connection of its own.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "native_receiver/api/api_error.h"
#include "native_receiver/state/receiver_state.h"

namespace corvanta::native_receiver::library {

inline constexpr std::uint64_t kDefaultLibraryPageLimit = 50;
inline constexpr std::uint64_t kMaxLibraryPageLimit = 200;

// The query parameters as the route read them: texts as decoded (absent when
// missing or blank), limit and offset already parsed.
struct LibraryResourceQuery {
  std::optional<std::string> status;
  std::optional<std::string> device_id;
  std::optional<std::string> device_presence;
  std::optional<std::string> kind;
  std::optional<std::string> sort;
  std::optional<std::string> query;
  std::optional<std::string> cursor;
  std::uint64_t limit = kDefaultLibraryPageLimit;
  std::uint64_t offset = 0;
};

// The page size for a parsed `limit` (none when absent or unparsable): 50 by
// default, at least 1 and at most 200.
std::uint64_t library_page_limit(std::optional<std::uint64_t> parsed);

// The reply {"limit", "next_cursor", "offset", "resources", "total"}, or the
// failure text. Appends "library_resources served ..." when a device id was given.
// Requires: the receiver lock is held.
[[nodiscard]] std::expected<nlohmann::json, std::string> query_library_resources(
    const state::NativeReceiverState& state, const LibraryResourceQuery& query,
    bool desktop_session);

// query_library_resources for a client; the Desktop session is exactly the
// client id "desktop-ui". Every failure is a 500 with its text.
// Requires: the receiver lock is held (the router holds it for the call).
[[nodiscard]] std::expected<nlohmann::json, api::ApiError> handle_library_resources(
    const state::NativeReceiverState& state, const LibraryResourceQuery& query,
    std::string_view client_id);

// The rows whose "upload_id" is the string "legacy-import".
std::uint64_t count_legacy_import_items(const nlohmann::json& rows);

}  // namespace corvanta::native_receiver::library
