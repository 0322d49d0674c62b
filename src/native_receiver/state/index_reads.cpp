/*
 * Reads the stored state of a backup space as one JSON text. read_backup_space_receiver_index
 * picks the source: a present database goes through load_receiver_index_snapshot, which lays the
 * resource rows and cleanup events over the base payload, and otherwise an older index file is
 * read as it stands. Row reading is layered: for_each_resource_row_text steps the query and checks
 * UTF-8, and for_each_resource_payload adds the JSON parsing. Damage ends the read with an error
 * instead of passing for an empty state.
 */
#include "native_receiver/state/index_reads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdint>

#include "native_receiver/state/backup_layout.h"
#include "native_receiver/state/cleanup_event_rows.h"
#include "native_receiver/state/index_schema.h"
#include "platform/env.h"
#include "platform/io_error.h"

namespace corvanta::native_receiver::state {
namespace {

// Decodes each character to its code point, because the bit patterns alone would let overlong
// forms and surrogates through. Empty text is valid.
bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    std::uint8_t lead = byte(i);
    // The lead byte's high bits give the length; 0 marks a stray continuation byte or a lead of
    // 0xF8 and above.
    std::size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3
                                       : (lead & 0xF8) == 0xF0   ? 4
                                                                 : 0;
    if (length == 0 || i + length > text.size()) return false;
    // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. E2 82 AC
    // starts as 2, then becomes 0x82 and finally 0x20AC.
    char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // Indexed by length: the smallest code point that needs that many bytes. C0 AF decodes to
    // 0x2F, below 0x80, and is refused as overlong.
    constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMinimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

}  // namespace

namespace {

std::expected<std::string, std::string> read_legacy_index_text(const std::filesystem::path& path) {
  auto text = read_utf8_text_file(path);
  if (!text) {
    return std::unexpected(
        fmt::format("unable to read receiver index at {}: {}", path.string(), text.error()));
  }
  return text;
}

}  // namespace

bool is_index_file_present(const std::filesystem::path& path) {
  // stat follows links, so a link whose target is gone counts as absent.
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::expected<std::string, std::string> read_utf8_text_file(const std::filesystem::path& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(platform::io_error_from_errno(errno).message);
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(platform::io_error_from_errno(errno).message);
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  // Checked on the joined text, since a character may straddle two reads.
  if (!is_valid_utf8(text)) return std::unexpected(std::string(kNotUtf8));
  return text;
}

std::expected<std::optional<std::string>, std::string> read_committed_base_payload(
    SqliteConnection& connection) {
  auto select = connection.prepare("SELECT payload FROM receiver_state WHERE id = 1");
  if (!select) return std::unexpected("unable to read receiver index database: " + select.error());
  auto row = select->step();
  if (!row) return std::unexpected("unable to read receiver index database: " + row.error());
  if (*row) {
    auto payload = select->column_text(0);
    if (!payload) return std::unexpected("unable to read receiver index database: " + payload.error());
    return std::optional<std::string>(std::move(*payload));
  }
  // Without a base row, an empty resource table means nothing was ever committed, while leftover
  // resources mean the base was lost; only the first may be reported as none.
  auto exists = connection.prepare("SELECT EXISTS(SELECT 1 FROM resource_state)");
  std::expected<bool, std::string> found =
      exists ? exists->step() : std::unexpected(std::move(exists.error()));
  if (!found) return std::unexpected("unable to inspect receiver index resources: " + found.error());
  // EXISTS answers with a row holding 0 or 1, so the column has to be read as well as the step.
  if (*found && exists->column_int64(0) != 0) {
    return std::unexpected(
        std::string("receiver index database has resources without a committed receiver state"));
  }
  return std::nullopt;
}

std::expected<void, std::string> for_each_resource_row_text(
    SqliteConnection& connection,
    const std::function<std::expected<void, std::string>(std::string&&, std::string&&)>& visit) {
  auto select =
      connection.prepare("SELECT resource_id, payload FROM resource_state ORDER BY resource_id");
  if (!select) {
    return std::unexpected("unable to prepare receiver resource delta query: " + select.error());
  }
  // `first` only selects the error text: a failure of the first step is worded as the query's, a
  // later one as a single row's.
  for (bool first = true;; first = false) {
    auto row = select->step();
    if (!row) {
      return std::unexpected((first ? "unable to read receiver resource deltas: "
                                    : "unable to read receiver resource delta: ") +
                             row.error());
    }
    if (!*row) return {};
    // The id is read before the payload because the payload's errors name it.
    auto resource_id = select->column_text(0);
    if (!resource_id) {
      return std::unexpected("unable to read receiver resource id: " + resource_id.error());
    }
    auto text = select->column_text(1);
    // Bad UTF-8 is turned into a read error here, so both failures share the message below.
    if (text && !is_valid_utf8(*text)) text = std::unexpected(std::string(kNotUtf8));
    if (!text) {
      return std::unexpected(
          fmt::format("unable to read receiver resource {}: {}", *resource_id, text.error()));
    }
    if (auto visited = visit(std::move(*resource_id), std::move(*text)); !visited) return visited;
  }
}

std::expected<void, std::string> for_each_resource_payload(
    SqliteConnection& connection, std::string_view damaged_format,
    const std::function<void(std::string&&, nlohmann::json&&)>& visit) {
  return for_each_resource_row_text(
      connection,
      [&](std::string&& resource_id, std::string&& text) -> std::expected<void, std::string> {
        nlohmann::json payload;
        try {
          payload = nlohmann::json::parse(text);
        } catch (const nlohmann::json::exception& e) {
          // The format is checked only at run time: placeholders beyond the id and the parser's
          // error would make fmt throw out of this function.
          return std::unexpected(fmt::format(fmt::runtime(damaged_format), resource_id, e.what()));
        }
        visit(std::move(resource_id), std::move(payload));
        return {};
      });
}

std::expected<std::optional<std::string>, std::string> load_receiver_index_snapshot(
    const std::filesystem::path& database_path) {
  auto connection = open_receiver_index(database_path);
  if (!connection) return std::unexpected(std::move(connection.error()));
  // The base, the resource rows and the events are separate queries; one transaction keeps a
  // commit by another connection from slipping in between them.
  if (auto begun = connection->execute("BEGIN DEFERRED"); !begun) {
    return std::unexpected("unable to open receiver index snapshot: " + begun.error());
  }
  // Declared after the connection, so it is destroyed first on each return below.
  TransactionRollback never_commit(*connection);
  auto base = read_committed_base_payload(*connection);
  if (!base) return std::unexpected(std::move(base.error()));
  if (!*base) return std::nullopt;
  nlohmann::json state;
  try {
    state = nlohmann::json::parse(**base);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(
        std::string("receiver index database contains a damaged base payload: ") + e.what());
  }
  if (!state.is_object()) {
    return std::unexpected(std::string("receiver index database base payload is not an object"));
  }
  // emplace keeps a "resources" member that the base already has and adds an empty object only
  // when there is none; a stored null therefore fails the next check.
  auto resources = state.emplace("resources", nlohmann::json::object()).first;
  if (!resources->is_object()) {
    return std::unexpected(std::string("receiver index resources payload is not an object"));
  }
  // A row replaces the base entry with the same id, and base entries without a row stay: base {a:
  // 1, b: 2} with a row a = 3 gives {a: 3, b: 2}.
  auto merged = for_each_resource_payload(
      *connection, "receiver resource delta {} is damaged: {}",
      [&](std::string&& id, nlohmann::json&& payload) { (*resources)[id] = std::move(payload); });
  if (!merged) return std::unexpected(std::move(merged.error()));
  auto events = read_cleanup_event_rows(*connection);
  if (!events) return std::unexpected(std::move(events.error()));
  // Without event rows, a "cleanup_events" member of the base payload is left as it is.
  if (!events->empty()) state["cleanup_events"] = std::move(*events);
  try {
    // dump() throws on a string that is not valid UTF-8, hence the try around it.
    return std::optional<std::string>(state.dump());
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string("unable to combine receiver index state: ") + e.what());
  }
}

std::expected<void, std::string> validate_receiver_index_json(std::string_view text,
                                                              const std::filesystem::path& path) {
  try {
    // Parsed only for the exception; the value is dropped and callers go on with the text.
    nlohmann::json parsed = nlohmann::json::parse(text);
    (void)parsed;
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(fmt::format("receiver index at {} is damaged and was not replaced: {}",
                                       path.string(), e.what()));
  }
  return {};
}

std::expected<NativeReceiverPersist, std::string> parse_receiver_index_json(
    std::string_view text, const std::filesystem::path& path) {
  auto state = deserialize_native_receiver_persist(text);
  // Stricter than validate_receiver_index_json, though worded alike: well-formed JSON that cannot
  // be deserialized as the persisted state fails too.
  if (!state) {
    return std::unexpected(fmt::format("receiver index at {} is damaged and was not replaced: {}",
                                       path.string(), state.error()));
  }
  return std::move(*state);
}

std::expected<ReceiverIndexFile, std::string> read_receiver_index_file(
    const std::filesystem::path& path) {
  auto text = read_legacy_index_text(path);
  if (!text) return std::unexpected(std::move(text.error()));
  auto state = parse_receiver_index_json(*text, path);
  if (!state) return std::unexpected(std::move(state.error()));
  // The text is moved only now, because the parse above reads it through a view.
  return ReceiverIndexFile{std::move(*text), std::move(*state)};
}

std::expected<std::optional<std::string>, std::string> read_backup_space_receiver_index(
    const std::filesystem::path& backup_root) {
  std::filesystem::path database = index_database_path(backup_root);
  std::filesystem::path source;
  std::string text;
  // Presence must be tested before loading, since opening a missing database creates it. Once the
  // database is present, its failures are final: an older index file is not tried in its place, as
  // that could bring back outdated state.
  if (is_index_file_present(database)) {
    auto snapshot = load_receiver_index_snapshot(database);
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    if (!*snapshot) return std::unexpected(std::string(kNoCommittedStateRefusal));
    source = database;
    text = std::move(**snapshot);
  } else {
    auto legacy = find_legacy_receiver_index_file(backup_root);
    if (!legacy) return std::nullopt;
    auto read = read_legacy_index_text(*legacy);
    if (!read) return std::unexpected(std::move(read.error()));
    source = *legacy;
    text = std::move(*read);
  }
  // `source` only names the file in the error. The text is returned as read, not written anew from
  // the parsed value.
  if (auto valid = validate_receiver_index_json(text, source); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  return std::optional<std::string>(std::move(text));
}

}  // namespace corvanta::native_receiver::state
