/*
 * Writes the present rows of resources held in memory to the SQLite index, leaving all other
 * stored state alone. The persist functions look resources up in the state and pass pointers to
 * write_deltas, which runs them through a ResourceDeltaWriter kept in the state. That writer holds
 * an open connection with a prepared upsert and is replaced when the database path, or the file
 * behind it, has changed. Although the state is passed as const, the kept writer is shared and
 * changed by these calls, which is why they need the receiver lock.
 */
#include "native_receiver/state/resource_deltas.h"

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "native_receiver/state/device_index.h"
#include "native_receiver/state/index_schema.h"
#include "native_receiver/state/resource_rows.h"

namespace corvanta::native_receiver::state {
namespace {

// The full-store upsert without `removed`: a new row starts at 0 and an
// existing row keeps what cleanup set.
constexpr std::string_view kUpsertResourceDelta =
    "INSERT INTO resource_state "
    "(resource_id, payload, status, received_bytes, size, updated_at, "
    "upload_id, device_id, resource_kind, captured_sort, search_text, device_name, stored, "
    "removed) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, 0) "
    "ON CONFLICT(resource_id) DO UPDATE SET "
    "payload = excluded.payload, status = excluded.status, "
    "received_bytes = excluded.received_bytes, size = excluded.size, "
    "updated_at = excluded.updated_at, upload_id = excluded.upload_id, "
    "device_id = excluded.device_id, resource_kind = excluded.resource_kind, "
    "captured_sort = excluded.captured_sort, search_text = excluded.search_text, "
    "device_name = excluded.device_name, stored = excluded.stored";

constexpr WriteTransactionTexts kDeltaTransaction{
    "unable to start receiver resource transaction: ", "unable to commit receiver resource delta: "};

// Converts everything before binding, so a resource that cannot be serialized, or whose byte
// counts pass the SQLite range, is refused before any of its values reach the statement.
std::expected<void, std::string> write_delta_row(SqliteStatement& upsert,
                                                 const NativeReceiverState& state,
                                                 const NativeResource& resource) {
  auto payload = native_resource_to_json(resource);
  if (!payload) {
    return std::unexpected("unable to serialize receiver resource state: " + payload.error());
  }
  auto received_bytes = checked_sqlite_integer(resource.received_bytes, "received_bytes");
  if (!received_bytes) return std::unexpected(std::move(received_bytes.error()));
  auto size = checked_sqlite_integer(resource.size, "size");
  if (!size) return std::unexpected(std::move(size.error()));
  // An upload missing from the state is no error. The row is then written with empty device_id and
  // device_name, and because the upsert overwrites both columns, values stored earlier are
  // replaced by the empty ones.
  auto upload = state.uploads.find(resource.upload_id);
  ResourceIndexColumns columns =
      resource_index_columns(resource, upload == state.uploads.end() ? nullptr : &upload->second);

  // The row holds only views and a reference, so the payload and the columns are named locals that
  // live until run() is done. The last argument is false because this upsert has no ?14 to bind.
  std::expected<void, std::string> done = bind_resource_row(
      upsert,
      {resource.resource_id, *payload, resource.status, *received_bytes, *size,
       resource.updated_at, columns},
      false);
  if (done) done = upsert.run();
  if (!done) return std::unexpected("unable to write receiver resource delta: " + done.error());
  return {};
}

// Which file a path names now, so that a kept connection is known to still be
// the index at that path (a full store may have renamed a new file into place).
std::optional<std::pair<dev_t, ino_t>> file_identity(const std::filesystem::path& path) {
  // Device and inode are compared together because an inode number is unique only within one file
  // system. A failing stat of any cause yields no identity.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return std::pair(info.st_dev, info.st_ino);
}

}  // namespace

// The connection and its prepared upsert, kept while the index file at the
// path stays the same one. Requires: the receiver lock is held for every use.
class ResourceDeltaWriter {
 public:
  // A writer comes into being only when the connection, the statement and the file identity are
  // all there; a failure at a step returns early and the parts made so far are destroyed with
  // their locals.
  [[nodiscard]] static std::expected<std::shared_ptr<ResourceDeltaWriter>, std::string> open(
      const std::filesystem::path& path) {
    auto connection = open_receiver_index(path);
    if (!connection) return std::unexpected(std::move(connection.error()));
    auto upsert = connection->prepare(kUpsertResourceDelta);
    if (!upsert) return std::unexpected("unable to prepare receiver resource delta: " + upsert.error());
    auto identity = file_identity(path);
    if (!identity) return std::unexpected(std::string("unable to open receiver index database: file vanished"));
    return std::make_shared<ResourceDeltaWriter>(path, *identity, std::move(*connection),
                                                 std::move(*upsert));
  }

  ResourceDeltaWriter(std::filesystem::path path, std::pair<dev_t, ino_t> identity,
                      SqliteConnection connection, SqliteStatement upsert)
      : path_(std::move(path)), identity_(identity), connection_(std::move(connection)),
        upsert_(std::move(upsert)) {}

  // Asks the file system again on each call for a matching path. If the file is gone the identity
  // is empty, which never equals the stored pair, so a deleted index counts as changed.
  bool still_serves(const std::filesystem::path& path) const {
    return path == path_ && file_identity(path) == identity_;
  }

  // The first row that fails ends the loop, and its error goes to run_write_transaction in place
  // of success. An empty span still runs a transaction, with no rows in it.
  std::expected<void, std::string> write(const NativeReceiverState& state,
                                         std::span<const NativeResource* const> resources) {
    return run_write_transaction(connection_, kDeltaTransaction, [&]() -> std::expected<void, std::string> {
      for (const NativeResource* resource : resources) {
        upsert_.reset();
        if (auto written = write_delta_row(upsert_, state, *resource); !written) return written;
      }
      return {};
    });
  }

 private:
  std::filesystem::path path_;
  std::pair<dev_t, ino_t> identity_;
  // Members are destroyed in reverse order of declaration, so swapping these two would close the
  // connection before its statement is gone.
  SqliteConnection connection_;  // outlives upsert_
  SqliteStatement upsert_;
};

namespace {

// One transaction that writes the rows of `resources` (none may be null), over
// the kept connection; a failure drops it, so the next delta opens afresh.
std::expected<void, std::string> write_deltas(const NativeReceiverState& state,
                                              std::span<const NativeResource* const> resources) {
  auto& writer = state.resource_delta_writer;
  // Must come before the write: a connection to a file that has been renamed over would commit
  // into the old file, and readers opening the path would never see the row.
  if (writer && !writer->still_serves(state.database_path)) writer.reset();
  if (!writer) {
    auto opened = ResourceDeltaWriter::open(state.database_path);
    if (!opened) return std::unexpected(std::move(opened.error()));
    writer = std::move(*opened);
  }
  auto written = writer->write(state, resources);
  if (!written) writer.reset();
  return written;
}

}  // namespace

std::expected<void, std::string> persist_resource_delta(const NativeReceiverState& state,
                                                        std::string_view resource_id) {
  auto found = state.resources.find(std::string(resource_id));
  if (found == state.resources.end()) {
    return std::unexpected(fmt::format("receiver resource {} no longer exists", resource_id));
  }
  // The span covers this single local pointer, which is enough because the resource is written
  // before the call returns.
  const NativeResource* resource = &found->second;
  return write_deltas(state, std::span(&resource, 1));
}

// An id listed twice is written twice with the same values. When no id is known, the writer is
// still opened and a transaction without rows is run, so the call can fail even then.
std::expected<void, std::string> persist_resource_deltas(const NativeReceiverState& state,
                                                         std::span<const std::string> resource_ids) {
  std::vector<const NativeResource*> resources;
  for (const std::string& id : resource_ids) {
    if (auto found = state.resources.find(id); found != state.resources.end()) {
      resources.push_back(&found->second);
    }
  }
  return write_deltas(state, resources);
}

std::expected<void, std::string> persist_resource_delta_and_device_index(
    const NativeReceiverState& state, std::string_view upload_id, std::string_view resource_id) {
  if (auto written = persist_resource_delta(state, resource_id); !written) return written;
  const auto& statistics = state.library_index.upload_statistics;
  auto found = statistics.find(std::string(upload_id));
  // An upload without statistics ends in success, with the delta written and the device files left
  // as they were.
  if (found == statistics.end()) return {};
  const ResourceStatistics& upload = found->second;
  // With 10 resources, 7 verified and 2 failed, 9 differs from 10 and the call ends here. Once the
  // tenth is verified or failed the sums agree and the device files are written, and again on each
  // later call while they agree.
  if (upload.resource_count != upload.verified_count + upload.failed_count) return {};
  return state::write_device_index(state);
}

}  // namespace corvanta::native_receiver::state
