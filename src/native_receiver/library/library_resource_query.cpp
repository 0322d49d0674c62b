#include "native_receiver/library/library_resource_query.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <variant>
#include <vector>

#include "native_receiver/library/library_resource_cursor.h"
#include "native_receiver/library/library_resource_row.h"
#include "native_receiver/state/ascii_text.h"
#include "native_receiver/state/index_schema.h"
#include "native_receiver/state/log_line.h"
#include "native_receiver/state/log_value.h"
#include "native_receiver/state/native_resource.h"
#include "native_receiver/state/receiver_log.h"
#include "platform/text_trim.h"

namespace corvanta::native_receiver::library {
namespace {

using nlohmann::json;
using SqlValue = std::variant<std::string, std::int64_t>;

constexpr std::string_view kLegacyImport = state::kLegacyImportUploadId;

// One order of the library: its sort column, ORDER BY and the keyset condition
// that continues after a cursor. Fixed texts only; values are always bound.
struct LibraryOrder {
  std::string_view sort_column;
  std::string_view order_by;
  std::string_view keyset;
  bool uses_secondary;  // the keyset binds P, P, S, P, S, R; otherwise P, P, R
};

constexpr LibraryOrder kSizeOrder{
    "size", "size DESC, updated_at DESC, resource_id ASC",
    "(size < ? OR (size = ? AND updated_at < ?) OR (size = ? AND updated_at = ? AND resource_id > ?))",
    true};
constexpr LibraryOrder kReceivedOrder{"updated_at", "updated_at DESC, resource_id ASC",
                                      "(updated_at < ? OR (updated_at = ? AND resource_id > ?))",
                                      false};
constexpr LibraryOrder kDateOrder{
    "captured_sort", "captured_sort DESC, updated_at DESC, resource_id ASC",
    "(captured_sort < ? OR (captured_sort = ? AND updated_at < ?) OR "
    "(captured_sort = ? AND updated_at = ? AND resource_id > ?))",
    true};

const LibraryOrder& order_for(std::string_view sort) {
  if (sort == "size") return kSizeOrder;
  if (sort == "received") return kReceivedOrder;
  return kDateOrder;
}

struct SqlFilter {
  std::vector<std::string_view> fragments;
  std::vector<SqlValue> parameters;

  std::string where() const {
    if (fragments.empty()) return {};
    std::string text = " WHERE ";
    for (std::size_t i = 0; i < fragments.size(); ++i) {
      if (i > 0) text += " AND ";
      text += fragments[i];
    }
    return text;
  }
};

SqlFilter build_filter(const LibraryResourceQuery& query, bool desktop_session) {
  SqlFilter filter;
  auto add = [&](std::string_view fragment) { filter.fragments.push_back(fragment); };
  auto bind = [&](std::string_view value) { filter.parameters.emplace_back(std::string(value)); };
  if (query.status) {
    add("status = ?");
    bind(*query.status);
  }
  const std::string_view presence = query.device_presence.value_or("");
  const bool presence_filter = presence == "removed" || presence == "present";
  if (presence == "removed") add("removed = 1");
  if (presence == "present") add("removed = 0");
  if (presence_filter && desktop_session) {
    // For the Desktop, found files are neither on a phone nor gone from one.
    add("upload_id <> ?");
    bind(kLegacyImport);
  }
  if (presence == "computer_only" && desktop_session) {
    add("status = 'verified' AND stored = 1 AND (removed = 1 OR upload_id = ?)");
    bind(kLegacyImport);
  }
  if (query.kind) {
    add("resource_kind = ?");
    bind(*query.kind);
  }
  if (query.device_id) {
    // Found files belong to no phone, so every device filter lets them through.
    add("(device_id = ? OR device_id = ?)");
    bind(*query.device_id);
    bind(kLegacyImport);
  }
  if (query.query) {
    const std::string_view trimmed = platform::trim_unicode(*query.query);
    if (!trimmed.empty()) {
      add("instr(search_text, ?) > 0");
      bind(state::ascii_lowercase(trimmed));
    }
  }
  return filter;
}

std::expected<void, std::string> bind_all(state::SqliteStatement& statement,
                                          const std::vector<SqlValue>& values) {
  int index = 0;
  for (const SqlValue& value : values) {
    ++index;
    auto bound = std::holds_alternative<std::string>(value)
                     ? statement.bind_text(index, std::get<std::string>(value))
                     : statement.bind_int64(index, std::get<std::int64_t>(value));
    if (!bound) return bound;
  }
  return {};
}

std::unexpected<std::string> fail(std::string_view prefix, std::string_view cause) {
  return std::unexpected(fmt::format("{}{}", prefix, cause));
}

std::expected<std::uint64_t, std::string> count_rows(state::SqliteConnection& connection,
                                                     const SqlFilter& filter) {
  constexpr std::string_view kFailed = "unable to count library resources: ";
  auto statement = connection.prepare("SELECT COUNT(*) FROM resource_state" + filter.where());
  if (!statement) return fail(kFailed, statement.error());
  if (auto bound = bind_all(*statement, filter.parameters); !bound) return fail(kFailed, bound.error());
  auto row = statement->step();
  if (!row) return fail(kFailed, row.error());
  if (!*row) return fail(kFailed, "no count row");
  return static_cast<std::uint64_t>(std::max<std::int64_t>(statement->column_int64(0), 0));
}

// An optional "+" or "-" and decimal digits that fit a signed 64-bit integer.
std::optional<std::int64_t> parse_signed_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !(state::is_ascii_digit(text.front()) || text.front() == '-')) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// The sort column's value as a cursor's primary text.
std::expected<std::string, std::string> sort_value_text(const state::SqliteStatement& statement,
                                                        int column) {
  switch (statement.column_type(column)) {
    case SQLITE_TEXT:
      return statement.column_text(column);
    case SQLITE_INTEGER:
      return std::to_string(statement.column_int64(column));
    default:
      return std::string();
  }
}

// The last row's keys, from which next_cursor is made.
struct LastRowKeys {
  std::string primary;
  std::string updated_at;
  std::string resource_id;
};

std::expected<json, std::string> page_rows(const state::NativeReceiverState& state,
                                           state::SqliteStatement& statement,
                                           bool desktop_session,
                                           std::optional<LastRowKeys>& last) {
  json rows = json::array();
  for (bool first = true;; first = false) {
    auto row = statement.step();
    if (!row) {
      return fail(first ? "unable to query library resources: " : "unable to read library resource row: ",
                  row.error());
    }
    if (!*row) return rows;
    constexpr std::string_view kUnreadable = "unable to read library resource row: ";
    auto payload = statement.column_text(0);
    if (!payload) return fail(kUnreadable, payload.error());
    const bool removed = statement.column_int64(1) != 0;
    auto device_id = statement.column_text(2);
    if (!device_id) return fail(kUnreadable, device_id.error());
    auto device_name = statement.column_text(3);
    if (!device_name) return fail(kUnreadable, device_name.error());
    auto primary = sort_value_text(statement, 4);
    if (!primary) return fail(kUnreadable, primary.error());
    auto updated_at = statement.column_text(5);
    if (!updated_at) return fail(kUnreadable, updated_at.error());
    auto resource_id = statement.column_text(6);
    if (!resource_id) return fail(kUnreadable, resource_id.error());

    auto resource = state::read_json_text(*payload, state::deserialize_native_resource);
    if (!resource) {
      return std::unexpected(
          fmt::format("receiver resource {} is damaged: {}", *resource_id, resource.error()));
    }
    rows.push_back(build_library_resource_json(state, *resource, removed, *device_id, *device_name,
                                               desktop_session));
    last = LastRowKeys{std::move(*primary), std::move(*updated_at), std::move(*resource_id)};
  }
}

}  // namespace

std::uint64_t library_page_limit(std::optional<std::uint64_t> parsed) {
  if (!parsed) return kDefaultLibraryPageLimit;
  return std::clamp<std::uint64_t>(*parsed, 1, kMaxLibraryPageLimit);
}

std::uint64_t count_legacy_import_items(const json& rows) {
  return static_cast<std::uint64_t>(std::ranges::count_if(rows, [](const json& row) {
    auto found = row.find("upload_id");
    return found != row.end() && found->is_string() && found->get_ref<const std::string&>() == kLegacyImport;
  }));
}

std::expected<json, std::string> query_library_resources(const state::NativeReceiverState& state,
                                                         const LibraryResourceQuery& query,
                                                         bool desktop_session) {
  const std::string sort = query.sort.value_or("date");
  std::optional<LibraryResourceCursor> cursor;
  if (query.cursor) {
    auto decoded = decode_library_resource_cursor(*query.cursor);
    if (!decoded) return std::unexpected(std::string("library resource cursor is invalid"));
    // A cursor of another order says nothing about this one.
    if (decoded->sort == sort) cursor = std::move(*decoded);
  }

  SqlFilter filter = build_filter(query, desktop_session);
  // A read never creates the index: a vanished file stays missing rather than
  // turning into an empty database that the next start would refuse.
  auto connection = state::open_existing_receiver_index(state.database_path);
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto total = count_rows(*connection, filter);
  if (!total) return std::unexpected(std::move(total.error()));

  const LibraryOrder& order = order_for(sort);
  if (cursor) {
    SqlValue primary = cursor->primary;
    if (&order == &kSizeOrder) {
      const std::optional<std::int64_t> size = parse_signed_decimal(cursor->primary);
      if (!size) return std::unexpected(std::string("library resource cursor contains an invalid size"));
      primary = *size;
    }
    filter.fragments.push_back(order.keyset);
    auto& p = filter.parameters;
    p.push_back(primary);
    p.push_back(primary);
    if (order.uses_secondary) {
      p.emplace_back(cursor->secondary);
      p.push_back(primary);
      p.emplace_back(cursor->secondary);
    }
    p.emplace_back(cursor->resource_id);
  }
  filter.parameters.emplace_back(static_cast<std::int64_t>(query.limit));
  if (!cursor) {
    constexpr std::uint64_t kMaxOffset = std::numeric_limits<std::int64_t>::max();
    filter.parameters.emplace_back(static_cast<std::int64_t>(std::min(query.offset, kMaxOffset)));
  }
  const std::string sql = fmt::format(
      "SELECT payload, removed, device_id, device_name, {}, updated_at, resource_id\n"
      "             FROM resource_state{}\n"
      "             ORDER BY {}{}",
      order.sort_column, filter.where(), order.order_by, cursor ? " LIMIT ?" : " LIMIT ? OFFSET ?");

  auto statement = connection->prepare(sql);
  if (!statement) return fail("unable to prepare library resource query: ", statement.error());
  if (auto bound = bind_all(*statement, filter.parameters); !bound) {
    return fail("unable to prepare library resource query: ", bound.error());
  }
  std::optional<LastRowKeys> last;
  auto rows = page_rows(state, *statement, desktop_session, last);
  if (!rows) return std::unexpected(std::move(rows.error()));

  json next_cursor = nullptr;
  if (last) {
    const LibraryResourceCursor next{sort, std::move(last->primary),
                                     &order == &kReceivedOrder ? std::string() : std::move(last->updated_at),
                                     std::move(last->resource_id)};
    auto text = encode_library_resource_cursor(next);
    if (!text) return fail("unable to encode library resource cursor: ", text.error());
    next_cursor = std::move(*text);
  }

  if (query.device_id) {
    state::append_receiver_log(
        state, state::LogLine("library_resources served status={} device_id={} total={} "
                              "legacy_import={} offset={} limit={}",
                              state::log_text(query.status.value_or("any")), state::log_text(*query.device_id),
                              *total, count_legacy_import_items(*rows), query.offset, query.limit));
  }
  return json{{"limit", query.limit},
              {"next_cursor", std::move(next_cursor)},
              {"offset", query.offset},
              {"resources", std::move(*rows)},
              {"total", *total}};
}

std::expected<json, api::ApiError> handle_library_resources(
    const state::NativeReceiverState& state, const LibraryResourceQuery& query,
    std::string_view client_id) {
  auto reply = query_library_resources(state, query, client_id == state::kDesktopClientId);
  if (!reply) return std::unexpected(api::api_error_internal_from_string(std::move(reply.error())));
  return std::move(*reply);
}

}  // namespace corvanta::native_receiver::library
