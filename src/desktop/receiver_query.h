// The rules that turn the web interface's filter and page values into the query
// of a receiver request. Pure functions: no I/O, no locks, no state.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace corvanta::desktop {

inline constexpr std::size_t kDeviceFilterLimit = 200;
inline constexpr std::size_t kResourceSearchLimit = 200;
inline constexpr std::size_t kResourceCursorLimit = 1024;

// Absent, blank and exactly "all" are absent; otherwise the trimmed text, or
// "{label} is too long" when it has more than `limit` characters (Unicode
// scalar values, not bytes).
[[nodiscard]] std::expected<std::optional<std::string>, std::string> normalize_filter_param(
    const std::optional<std::string>& value, std::string_view label, std::size_t limit);

// Appends "&key=value" with the value percent-encoded; never writes "?".
void append_query_param(std::string& query, std::string_view key, std::string_view value);

struct LibraryResourcesQuery {
  std::optional<std::string> status = std::nullopt;
  std::optional<std::string> device_presence = std::nullopt;
  std::optional<std::string> kind = std::nullopt;
  std::optional<std::string> sort = std::nullopt;
  std::optional<std::string> device_id = std::nullopt;
  std::optional<std::string> query = std::nullopt;
  std::optional<std::string> cursor = std::nullopt;
  std::uint32_t limit = 0;
  std::uint32_t offset = 0;
};

// "/api/v1/library/resources?limit=..&offset=.." and the optional values in the
// fixed order; the first value that fails ends the build with its text.
[[nodiscard]] std::expected<std::string, std::string> build_library_resources_path(
    const LibraryResourcesQuery& query);

struct PageBounds {
  std::uint32_t limit = 50;
  std::uint32_t offset = 0;
};

// The page a caller asks for, settled before the path is built: no limit is 50,
// 0 is 1, above 200 is 200; no offset is 0.
[[nodiscard]] PageBounds settle_page_bounds(std::optional<std::uint32_t> limit,
                                            std::optional<std::uint32_t> offset);

// A library page as the web interface asks for it: the filters as sent and the
// page values not yet settled.
struct LibraryResourcesRequest {
  std::optional<std::string> status = std::nullopt;
  std::optional<std::string> device_presence = std::nullopt;
  std::optional<std::string> resource_kind = std::nullopt;
  std::optional<std::string> sort = std::nullopt;
  std::optional<std::string> device_id = std::nullopt;
  std::optional<std::string> query = std::nullopt;
  std::optional<std::uint32_t> limit = std::nullopt;
  std::optional<std::uint32_t> offset = std::nullopt;
  std::optional<std::string> cursor = std::nullopt;
};

// The request's path: its page bounds settled, then built as
// `build_library_resources_path` builds it.
[[nodiscard]] std::expected<std::string, std::string> library_resources_request_path(
    const LibraryResourcesRequest& request);

}  // namespace corvanta::desktop
