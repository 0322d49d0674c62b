/*
 * Reads the receiver index of a backup space for status and activity counts, from the SQLite
 * database when it is present and otherwise from older JSON text. A snapshot carries the parsed
 * base state and, for a database, a connection left inside a read transaction, so the group,
 * filter and summary reads made through it all see the same committed data. A snapshot without a
 * connection marks the JSON case. Index stamps are separate and use file metadata alone, while the
 * active counts open a connection of their own for each space.
 */
#include "native_receiver/state/space_status.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>

#include <algorithm>
#include <chrono>

#include "native_receiver/state/backup_layout.h"
#include "native_receiver/state/index_reads.h"
#include "native_receiver/state/index_schema.h"
#include "platform/env.h"
#include "platform/text_trim.h"
#include "platform/utc_time.h"

namespace corvanta::native_receiver::state {
namespace {

// Shared by the SQL cutoff and the JSON rule, so both treat a resource as active for at most five
// minutes after its last update.
constexpr std::uint64_t kActiveWindowSeconds = 300;
constexpr std::chrono::seconds kStampSettledAfter{2};

// An upload with 100 of 100 bytes is not counted, while a verifying or committing resource is
// counted whatever its bytes. updated_at is compared as text, so ?1 must be written in the same
// timestamp format as the stored values.
constexpr std::string_view kCountActiveResources =
    "SELECT COUNT(*) FROM resource_state\n"
    "             WHERE status IN ('uploading', 'verifying', 'committing')\n"
    "               AND (status IN ('verifying', 'committing') OR received_bytes < size)\n"
    "               AND updated_at >= ?1";

std::expected<nlohmann::json, std::string> parse_space_index(const std::string& text) {
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string("unable to parse backup space receiver index: ") + e.what());
  }
}

// Seconds since the epoch, or none when the clock reads before it.
std::optional<std::uint64_t> clock_seconds() {
  auto since = platform::env().system_now().time_since_epoch();
  if (since < std::chrono::system_clock::duration::zero()) return std::nullopt;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// Gives none, not 0, for a missing, negative, fractional or text value, so that the caller can
// tell an unknown size from a size of 0.
std::optional<std::uint64_t> non_negative_integer(const nlohmann::json& resource,
                                                  std::string_view key) {
  auto it = resource.find(key);
  if (it == resource.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  }
  return std::nullopt;
}

std::string_view trimmed_string(const nlohmann::json& resource, std::string_view key) {
  auto it = resource.find(key);
  if (it == resource.end() || !it->is_string()) return {};
  return platform::trim_unicode(it->get_ref<const nlohmann::json::string_t&>());
}

// The rule for resources read from an older JSON index text.
bool is_active_json_resource(const nlohmann::json& resource, std::optional<std::uint64_t> now) {
  if (!resource.is_object()) return false;
  std::string_view status = trimmed_string(resource, "status");
  std::uint64_t received = non_negative_integer(resource, "received_bytes").value_or(0);
  std::optional<std::uint64_t> size = non_negative_integer(resource, "size");
  // Stricter than the SQL count for `verifying`: here it needs a known size with bytes still
  // missing, so 100 of 100 is not active. Only `committing` counts without regard to bytes.
  bool transferring = status == "committing" ||
                      ((status == "uploading" || status == "verifying") && size && received < *size);
  if (!transferring) return false;
  std::string_view updated_at = trimmed_string(resource, "updated_at");
  if (updated_at.empty()) return false;
  std::optional<std::uint64_t> updated = platform::parse_utc_timestamp(updated_at);
  if (!updated) return false;
  // Without a usable clock the age cannot be judged, and a resource with a readable update time
  // counts as active.
  if (!now) return true;
  // An update time ahead of the clock counts as age 0 instead of wrapping round. With now at 1000,
  // an update at 700 is 300 seconds old and still active; one at 699 is not.
  std::uint64_t ago = *now > *updated ? *now - *updated : 0;
  return ago <= kActiveWindowSeconds;
}

// Has no error result: an index that is missing, unreadable or of another shape counts as 0, so
// one bad space cannot spoil a total over several.
std::uint64_t count_active_in_json_index(const std::filesystem::path& backup_root) {
  auto text = read_backup_space_receiver_index(backup_root);
  if (!text || !*text) return 0;
  // The last argument turns exceptions off, so malformed text comes back as a discarded value,
  // tested on the next line.
  auto state = nlohmann::json::parse(**text, nullptr, false);
  if (state.is_discarded() || !state.is_object()) return 0;
  auto resources = state.find("resources");
  if (resources == state.end() || !resources->is_object()) return 0;
  // Read once, so that all resources are judged against the same moment.
  std::optional<std::uint64_t> now = clock_seconds();
  std::uint64_t count = 0;
  for (const nlohmann::json& resource : *resources) {
    if (is_active_json_resource(resource, now)) ++count;
  }
  return count;
}

// Whole nanoseconds since the epoch fit a signed 64-bit integer until the year 2262.
std::int64_t nanoseconds(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

}  // namespace

std::optional<IndexStamp> read_index_stamp(const std::filesystem::path& backup_root) {
  const std::filesystem::path database = index_database_path(backup_root);
  const std::array<std::filesystem::path, 4> files = {
      database,
      std::filesystem::path(database.native() + "-wal"),
      metadata_dir(backup_root) / kLegacyMetadataIndexFileName,
      backup_root / kLegacyRootIndexFileName,
  };
  IndexStamp stamp;
  for (const std::filesystem::path& file : files) {
    // The entry is added before the file is looked at, so an absent file still takes its place. A
    // returned stamp therefore has four entries in a fixed order, and two stamps can be compared
    // position by position.
    IndexFileStamp& entry = stamp.files.emplace_back();
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
      // Only a missing file is a known state. After another error, such as denied access, the file
      // may well exist, so no stamp is given rather than one that wrongly says absent.
      if (errno == ENOENT) continue;
      return std::nullopt;
    }
    // An empty log holds nothing: connections make and remove one as they come
    // and go.
    if (file == files[1] && info.st_size == 0) continue;
    // Device and inode reveal a new file renamed into place even when its size and modification
    // time equal those of the old one.
    entry = IndexFileStamp{.present = true,
                           .device = static_cast<std::uint64_t>(info.st_dev),
                           .inode = static_cast<std::uint64_t>(info.st_ino),
                           .size = static_cast<std::int64_t>(info.st_size),
                           .modified_ns = nanoseconds(info.st_mtim)};
  }
  return stamp;
}

bool is_index_stamp_settled(const IndexStamp& stamp, std::chrono::system_clock::time_point now) {
  const std::int64_t now_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  const std::int64_t settled_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(kStampSettledAfter).count();
  for (const IndexFileStamp& file : stamp.files) {
    if (!file.present) continue;
    // A file changed so recently could change again within the same timestamp step and keep its
    // size, leaving an equal stamp. At 1.5 seconds of age it is not settled, at 2 seconds it is. A
    // modification time in the future gives a negative age and is not settled either. Absent files
    // are passed over, so a stamp with no present file is settled.
    if (now_ns - file.modified_ns < settled_ns) return false;
  }
  return true;
}

std::expected<SpaceIndexSnapshot, std::string> open_receiver_status_snapshot(
    const std::filesystem::path& backup_root) {
  std::filesystem::path database = index_database_path(backup_root);
  // The JSON text is consulted only when there is no database file. Once one is present, a failure
  // to read it is returned as an error and not hidden by falling back to older JSON.
  if (!is_index_file_present(database)) {
    auto text = read_backup_space_receiver_index(backup_root);
    if (!text) return std::unexpected(std::move(text.error()));
    // No index at all is a success with an empty snapshot, unlike an index that cannot be read or
    // parsed.
    if (!*text) return SpaceIndexSnapshot{};
    auto state = parse_space_index(**text);
    if (!state) return std::unexpected(std::move(state.error()));
    return SpaceIndexSnapshot{std::move(*state), std::nullopt};
  }
  auto connection = open_receiver_index(database);
  if (!connection) return std::unexpected(std::move(connection.error()));
  // A poll only reads: folding the write-ahead log into the file is left to the
  // writers, so closing costs no write and no sync and leaves the files as found.
  if (int rc = sqlite3_db_config(connection->get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
      rc != SQLITE_OK) {
    return std::unexpected(std::string("unable to open receiver status snapshot: ") + sqlite3_errstr(rc));
  }
  // A plain BEGIN takes no snapshot by itself in SQLite; the first read does. Reading the base
  // payload next therefore fixes the view that later reads of resource rows share with it.
  if (auto begun = connection->execute("BEGIN"); !begun) {
    return std::unexpected("unable to open receiver status snapshot: " + begun.error());
  }
  auto base = read_committed_base_payload(*connection);
  if (!base) return std::unexpected(std::move(base.error()));
  // A database without a committed base payload is refused, so it is not mistaken for a space that
  // has no index.
  if (!*base) return std::unexpected(std::string(kNoCommittedStateRefusal));
  auto state = parse_space_index(**base);
  if (!state) return std::unexpected(std::move(state.error()));
  // The transaction is left open on purpose of the later reads and ends when the connection
  // closes. An open reader keeps the write-ahead log from being reset, so a snapshot should be
  // short-lived.
  return SpaceIndexSnapshot{std::move(*state), std::move(*connection)};
}

std::expected<void, std::string> summarize_space_resources(SpaceIndexSnapshot& snapshot,
                                                           const ResourceStatusSink& add_resource) {
  if (!snapshot.connection) {
    if (!snapshot.state.is_object()) return {};
    auto resources = snapshot.state.find("resources");
    if (resources == snapshot.state.end() || !resources->is_object()) return {};
    // Elements are handed on as they stand, including any that are not objects, so the sink has to
    // cope with every JSON kind.
    for (const nlohmann::json& resource : *resources) add_resource(resource);
    return {};
  }
  return for_each_resource_payload(
      *snapshot.connection, "receiver resource {} is damaged: {}",
      [&](std::string&&, nlohmann::json&& resource) { add_resource(resource); });
}

// Returns no groups for a JSON snapshot, which is not the same as having no resources; those are
// reached through summarize_space_resources. The query names no order, so callers must not rely on
// one. The capped sum and the latest time stay unset until complete_resource_group fills them.
std::expected<std::vector<ResourceGroupRow>, std::string> read_resource_groups(SpaceIndexSnapshot& snapshot) {
  std::vector<ResourceGroupRow> groups;
  if (!snapshot.connection) return groups;
  auto fail = [](const std::string& cause) {
    return std::unexpected("unable to sum receiver resources: " + cause);
  };
  // Served by resource_state_upload_status_idx without reading a payload; the
  // capped sum and the latest time, dearer per row, are left to the few groups
  // that show them.
  auto select = snapshot.connection->prepare(
      "SELECT upload_id, status, count(*), sum(size), sum(received_bytes) FROM resource_state "
      "GROUP BY upload_id, status");
  if (!select) return fail(select.error());
  for (;;) {
    auto row = select->step();
    // SQLite's integer sum() reports an overflow as an error instead of wrapping, and that error
    // arrives here as a failed step.
    if (!row) return fail(row.error());
    if (!*row) return groups;
    ResourceGroupRow group;
    auto upload_id = select->column_text(0);
    auto status = select->column_text(1);
    if (!upload_id || !status) return fail("a group's texts are not stored as text");
    group.upload_id = std::move(*upload_id);
    group.status = std::move(*status);
    // Stored sizes are never negative; a negative sum can only be damage.
    auto count = [&](int column) { return static_cast<std::uint64_t>(std::max<std::int64_t>(0, select->column_int64(column))); };
    group.resource_count = count(2);
    group.total_bytes = count(3);
    group.received_bytes = count(4);
    groups.push_back(std::move(group));
  }
}

std::expected<void, std::string> complete_resource_group(SpaceIndexSnapshot& snapshot, ResourceGroupRow& group) {
  if (!snapshot.connection) return {};
  auto fail = [](const std::string& cause) {
    return std::unexpected("unable to sum receiver resources: " + cause);
  };
  // The cap has to be applied per row. For rows with 120 of 100 and 20 of 50 bytes received the
  // result is 100 + 20 = 120, whereas capping the group totals, 140 of 150, would give 140.
  auto select = snapshot.connection->prepare(
      "SELECT sum(min(size, received_bytes)), max(updated_at) FROM resource_state "
      "WHERE upload_id = ?1 AND status = ?2");
  if (!select) return fail(select.error());
  std::expected<void, std::string> bound = select->bind_text(1, group.upload_id);
  if (bound) bound = select->bind_text(2, group.status);
  if (!bound) return fail(bound.error());
  auto row = select->step();
  if (!row) return fail(row.error());
  // An aggregate without GROUP BY yields a row even when nothing matches, with max() as NULL. The
  // type test catches that case and leaves the group unchanged.
  if (!*row || select->column_type(1) != SQLITE_TEXT) return {};
  group.capped_received_bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(0, select->column_int64(0)));
  auto latest = select->column_text(1);
  if (!latest) return fail(latest.error());
  group.latest_updated_at = std::move(*latest);
  return {};
}

std::expected<void, std::string> for_each_matching_resource(
    SpaceIndexSnapshot& snapshot, const ResourceRowFilter& filter,
    const std::function<void(std::string&&, nlohmann::json&&)>& visit) {
  if (!snapshot.connection) return {};
  auto fail = [](const std::string& cause) {
    return std::unexpected("unable to read receiver resources: " + cause);
  };
  // Every piece is a constant of this file; the values are bound.
  std::string sql = "SELECT resource_id, payload FROM resource_state WHERE status = ?1";
  // The parameters carry explicit numbers, so ?3 keeps its number when the upload condition, and
  // with it ?2, is left out.
  if (filter.upload_id) sql += " AND upload_id = ?2";
  if (filter.unfinished_only) sql += " AND received_bytes < size";
  if (filter.dated_only) sql += " AND updated_at <> ''";
  // Resources with equal times are ordered by id, so which of them fall within the limit does not
  // vary between calls.
  if (filter.newest) sql += " ORDER BY updated_at DESC, resource_id ASC LIMIT ?3";
  auto select = snapshot.connection->prepare(sql);
  if (!select) return fail(select.error());
  std::expected<void, std::string> bound = select->bind_text(1, filter.status);
  // These conditions must mirror those that built the text: binding a number above the highest one
  // in the statement is an error.
  if (bound && filter.upload_id) bound = select->bind_text(2, *filter.upload_id);
  if (bound && filter.newest) bound = select->bind_int64(3, *filter.newest);
  if (!bound) return fail(bound.error());
  for (;;) {
    auto row = select->step();
    if (!row) return fail(row.error());
    if (!*row) return {};
    auto pair = read_resource_payload_row(*select);
    if (!pair) return fail(pair.error());
    nlohmann::json payload;
    try {
      payload = nlohmann::json::parse(pair->second);
    } catch (const nlohmann::json::exception& e) {
      return std::unexpected(fmt::format("receiver resource {} is damaged: {}", pair->first, e.what()));
    }
    // Each row is handed over as soon as it is read. If a later row proves damaged, the earlier
    // visits have already happened, so a caller that gathers results must discard them on error.
    visit(std::move(pair->first), std::move(payload));
  }
}

std::expected<std::optional<std::uint64_t>, std::string> count_active_resources_since(
    const std::filesystem::path& backup_root, std::string_view cutoff) {
  std::filesystem::path database = index_database_path(backup_root);
  // An empty result means there is no database to ask, which differs from a count of 0 and from a
  // failed read.
  if (!is_index_file_present(database)) return std::nullopt;
  auto connection = open_receiver_index(database);
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto fail = [](const std::string& cause) {
    return std::unexpected("unable to count active receiver resources: " + cause);
  };
  auto count = connection->prepare(kCountActiveResources);
  if (!count) return fail(count.error());
  if (auto bound = count->bind_text(1, cutoff); !bound) return fail(bound.error());
  auto row = count->step();
  if (!row) return fail(row.error());
  if (!*row) return fail("no count row");
  std::int64_t value = count->column_int64(0);
  if (value < 0) return std::unexpected(std::string("receiver active-resource count is invalid"));
  return std::optional<std::uint64_t>(static_cast<std::uint64_t>(value));
}

std::uint64_t count_active_uploads_in_spaces(const std::vector<std::string>& backup_space_paths) {
  std::uint64_t total = 0;
  for (const std::string& path : backup_space_paths) {
    std::uint64_t now = clock_seconds().value_or(0);
    // With now at 1000 the cutoff is 700. A clock below 300, or one before the epoch, gives 0,
    // because the unsigned subtraction would otherwise wrap to a huge time and exclude everything.
    std::string cutoff =
        platform::format_utc_timestamp(now >= kActiveWindowSeconds ? now - kActiveWindowSeconds : 0);
    std::filesystem::path backup_root(std::string(platform::trim_unicode(path)));
    auto counted = count_active_resources_since(backup_root, cutoff);
    // Both a missing database and a failed count lead to the JSON text, so an error in one space
    // is not reported and the sum goes on. A path listed twice is counted twice.
    if (counted && *counted) {
      total += **counted;
    } else {
      total += count_active_in_json_index(backup_root);
    }
  }
  return total;
}

}  // namespace corvanta::native_receiver::state
