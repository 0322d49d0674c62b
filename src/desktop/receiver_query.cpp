/*
 * Builds the path of a library listing request from optional filters and page values. Page values
 * are settled into real bounds first, then the builder takes the filters one after another.
 * Filters with a closed vocabulary are compared with it, status is checked character by character,
 * and free text is checked for length. Every value is trimmed before its check, and it is the
 * trimmed form that gets percent-encoded into the query. Missing or blank filters leave no trace
 * in the path, except sort, which falls back to a default.
 */
#include "desktop/receiver_query.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "native_receiver/state/percent_encoding.h"
#include "native_receiver/state/utf8_text.h"
#include "platform/text_trim.h"

namespace corvanta::desktop {
namespace {

// The trimmed value, or nothing for absent, blank and "all".
std::optional<std::string_view> chosen(const std::optional<std::string>& value) {
  // The result is a view into `value`, so the caller's string must outlive it. The comparison with
  // "all" is case-sensitive: " all " means no filter, while "All" goes on as an ordinary value.
  if (!value) return std::nullopt;
  const std::string_view trimmed = platform::trim_unicode(*value);
  if (trimmed.empty() || trimmed == "all") return std::nullopt;
  return trimmed;
}

// Spelled-out ASCII ranges do not depend on the locale and stay defined for negative char values,
// so the bytes of a non-ASCII UTF-8 character are refused.
bool is_status_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

template <std::size_t N>
bool one_of(std::string_view value, const std::array<std::string_view, N>& words) {
  return std::ranges::find(words, value) != words.end();
}

}  // namespace

std::expected<std::optional<std::string>, std::string> normalize_filter_param(
    const std::optional<std::string>& value, std::string_view label, std::size_t limit) {
  const auto trimmed = chosen(value);
  if (!trimmed) return std::optional<std::string>();
  // Surrounding blanks are gone before counting, and the limit itself is allowed: with a limit of
  // 200, 200 characters pass and 201 fail.
  if (native_receiver::state::count_scalar_values(*trimmed) > limit) return std::unexpected(fmt::format("{} is too long", label));
  return std::optional<std::string>(std::string(*trimmed));
}

void append_query_param(std::string& query, std::string_view key, std::string_view value) {
  query += '&';
  query += key;
  query += '=';
  query += native_receiver::state::percent_encode(value);
}

std::expected<std::string, std::string> build_library_resources_path(const LibraryResourcesQuery& q) {
  // The "?" and the first two parameters are written here, which is why every later parameter can
  // start with "&".
  std::string path = fmt::format("/api/v1/library/resources?limit={}&offset={}", q.limit, q.offset);

  if (const auto status = chosen(q.status)) {
    if (!std::ranges::all_of(*status, is_status_char)) {
      return std::unexpected(std::string("resource status contains unsupported characters"));
    }
    append_query_param(path, "status", *status);
  }
  if (const auto presence = chosen(q.device_presence)) {
    if (!one_of(*presence, std::array<std::string_view, 3>{"present", "removed", "computer_only"})) {
      return std::unexpected(
          std::string("device presence filter must be present, removed, or computer_only"));
    }
    append_query_param(path, "device_presence", *presence);
  }
  if (const auto kind = chosen(q.kind)) {
    if (!one_of(*kind, std::array<std::string_view, 2>{"photo", "video"})) {
      return std::unexpected(std::string("resource kind filter must be photo or video"));
    }
    append_query_param(path, "kind", *kind);
  }
  // Sort does not go through `chosen`, so "all" is refused here instead of counting as absent. A
  // missing or blank sort becomes "date", and the parameter is always sent.
  std::string_view sort = q.sort ? platform::trim_unicode(*q.sort) : std::string_view();
  if (sort.empty()) sort = "date";
  if (!one_of(sort, std::array<std::string_view, 3>{"date", "size", "received"})) {
    return std::unexpected(std::string("resource sort must be date, size, or received"));
  }
  append_query_param(path, "sort", sort);

  struct Filter {
    // A reference, not a copy: it points into `q`, which outlives the loop.
    const std::optional<std::string>& value;
    std::string_view label;
    std::size_t limit;
    std::string_view key;
  };
  for (const Filter& filter : {Filter{q.device_id, "device filter", kDeviceFilterLimit, "device_id"},
                               Filter{q.query, "resource search", kResourceSearchLimit, "query"},
                               Filter{q.cursor, "resource cursor", kResourceCursorLimit, "cursor"}}) {
    // Two layers to unpack: the outer one tells failure from success, the inner one tells a value
    // from no filter. An absent filter is a success that appends nothing.
    auto value = normalize_filter_param(filter.value, filter.label, filter.limit);
    if (!value) return std::unexpected(std::move(value.error()));
    if (*value) append_query_param(path, filter.key, **value);
  }
  return path;
}

PageBounds settle_page_bounds(std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset) {
  return PageBounds{.limit = std::clamp<std::uint32_t>(limit.value_or(50), 1, 200),
                    .offset = offset.value_or(0)};
}

std::expected<std::string, std::string> library_resources_request_path(const LibraryResourcesRequest& request) {
  const PageBounds page = settle_page_bounds(request.limit, request.offset);
  return build_library_resources_path({.status = request.status,
                                       .device_presence = request.device_presence,
                                       .kind = request.resource_kind,
                                       .sort = request.sort,
                                       .device_id = request.device_id,
                                       .query = request.query,
                                       .cursor = request.cursor,
                                       .limit = page.limit,
                                       .offset = page.offset});
}

}  // namespace corvanta::desktop
