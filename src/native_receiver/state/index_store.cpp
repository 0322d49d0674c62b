/*
 * Stores a whole receiver index, or only its base payload, into the SQLite index database. The
 * input JSON is split into a base payload and a resource map, and the base, resource rows and
 * cleanup event rows are then written in one transaction. When no database file is present, it is
 * built under a temporary name and renamed into place after the commit, so other processes do not
 * see a half-filled one. If another writer's file appears first, the state goes into that file
 * instead.
 */
#include "native_receiver/state/index_store.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <system_error>

#include "native_receiver/state/backup_layout.h"
#include "native_receiver/state/cleanup_event_rows.h"
#include "native_receiver/state/index_reads.h"
#include "native_receiver/state/index_schema.h"
#include "platform/env.h"
#include "platform/io_error.h"
#include "platform/utc_time.h"

namespace corvanta::native_receiver::state {
namespace {

// The temporary name is the target's name, this marker, the process id and a counter. For a target
// index.db, process 4211 and counter 0 it is index.db.creating-4211-0.
constexpr std::string_view kCreatingMarker = ".creating-";
constexpr std::string_view kCreateFailed = "unable to create receiver index database: ";

// write_receiver_base_and_resources deletes all resource rows before writing the new ones, so it
// is run inside a transaction here to keep readers from seeing the gap.
std::expected<void, std::string> store_in_transaction(SqliteConnection& connection,
                                                      const SplitReceiverIndex& split) {
  return run_write_transaction(
      connection,
      {"unable to start receiver index transaction: ",
       "unable to commit receiver index transaction: "},
      [&] { return write_receiver_base_and_resources(connection, split.base_payload,
                                                     split.resources); });
}

std::expected<void, std::string> store_into_existing(const std::filesystem::path& database_path,
                                                     const SplitReceiverIndex& split) {
  auto connection = open_receiver_index(database_path);
  if (!connection) return std::unexpected(std::move(connection.error()));
  return store_in_transaction(*connection, split);
}

// The empty suffix stands for the database itself and the others for SQLite's side files. Errors
// are ignored because often only some of these files exist.
void remove_database_files(const std::filesystem::path& database) {
  std::error_code ignored;
  for (std::string_view suffix : {"", "-wal", "-shm", "-journal"}) {
    std::filesystem::remove(database.string() + std::string(suffix), ignored);
  }
}

// Removes what creators that died mid-way left behind: temporary databases
// whose creating process no longer exists.
void remove_abandoned_creations(const std::filesystem::path& folder, const std::string& prefix) {
  std::error_code ec;
  // If the folder does not exist yet, the iterator reports an error through `ec` and the loop body
  // is not entered.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!name.starts_with(prefix)) continue;
    int pid = 0;
    const char* digits = name.data() + prefix.size();
    auto [ptr, parsed] = std::from_chars(digits, name.data() + name.size(), pid);
    // Parsing stops at the first character that is not a digit, so index.db.creating-4211-0-wal
    // also gives 4211 and side files are covered too. This process's own id is skipped because
    // another of its threads may be building a database right now.
    if (parsed != std::errc() || ptr == digits || pid <= 0 || pid == ::getpid()) continue;
    // Signal 0 sends nothing and only tests whether the process exists. ESRCH alone proves that it
    // is gone; a refusal for lack of permission means it is still there, so its files are kept.
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    std::filesystem::remove(it->path(), ignored);
  }
}

std::expected<void, std::string> sync_file(const std::filesystem::path& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(platform::io_error_from_errno(errno).message);
  if (auto synced = platform::env().sync(fd.get()); !synced) {
    return std::unexpected(synced.error().message);
  }
  return {};
}

// kAlreadyExisted means that the state was not stored and the temporary files were removed, so the
// caller still has to write into the existing database.
enum class Created { kInPlace, kAlreadyExisted };

// Builds the database under a temporary name in the same folder, stores the
// state into it, and renames it to `database_path` only after the commit.
std::expected<Created, std::string> create_with_state(const std::filesystem::path& database_path,
                                                      const SplitReceiverIndex& split) {
  // The process id keeps names of different processes apart, and this counter, shared by all
  // threads, does the same within one process.
  static std::atomic<unsigned> sequence{0};
  std::error_code ec;
  std::filesystem::path target = std::filesystem::absolute(database_path, ec);
  if (ec) return std::unexpected(std::string(kCreateFailed) + ec.message());
  // open_receiver_index below makes the folder when it is missing.
  std::filesystem::path folder = target.parent_path();

  std::string prefix = target.filename().string() + std::string(kCreatingMarker);
  remove_abandoned_creations(folder, prefix);
  std::filesystem::path temporary =
      folder / fmt::format("{}{}-{}", prefix, ::getpid(), sequence.fetch_add(1));

  // Ends a failed attempt by removing the temporary database with its side files. It is used only
  // up to the rename, after which the temporary name no longer exists.
  auto fail = [&](std::string error) -> std::expected<Created, std::string> {
    remove_database_files(temporary);
    return std::unexpected(std::move(error));
  };
  {
    auto connection = open_receiver_index(temporary);
    if (!connection) return fail(std::move(connection.error()));
    if (auto stored = store_in_transaction(*connection, split); !stored) {
      return fail(std::move(stored.error()));
    }
  }  // The last connection closes with a checkpoint, which folds the log into the file.
  std::string wal = temporary.string() + "-wal";
  // For a missing log file_size sets `ec` and returns the largest possible number, which is above
  // 0, so `!ec` has to be tested as well. Only a log that exists and has content is an error,
  // because the rename would leave that content behind.
  if (std::filesystem::file_size(wal, ec) > 0 && !ec) {
    return fail(std::string(kCreateFailed) + "write-ahead log was not checkpointed");
  }
  std::filesystem::remove(wal, ec);
  std::filesystem::remove(temporary.string() + "-shm", ec);
  // The content is synced before the rename, so that after a power loss the final name does not
  // point to data that never reached the disk.
  if (auto synced = sync_file(temporary); !synced) {
    return fail(std::string(kCreateFailed) + synced.error());
  }
  // The rename refuses to replace an existing file, so a database that another writer put there in
  // the meantime is kept.
  if (auto renamed = platform::env().rename_noreplace(temporary, target); !renamed) {
    if (renamed.error().kind == platform::IoErrorKind::AlreadyExists) {
      remove_database_files(temporary);
      return Created::kAlreadyExisted;
    }
    return fail(std::string(kCreateFailed) + renamed.error().message);
  }
  // Syncing the folder makes the new name itself durable. On failure nothing is removed, since the
  // complete database is already at its final path.
  if (auto synced = platform::env().sync_directory(folder); !synced) {
    return std::unexpected(std::string(kCreateFailed) + synced.error().message);
  }
  return Created::kInPlace;
}

std::expected<void, std::string> store_split(const std::filesystem::path& database_path,
                                             const SplitReceiverIndex& split) {
  if (!is_index_file_present(database_path)) {
    auto created = create_with_state(database_path, split);
    if (!created) return std::unexpected(std::move(created.error()));
    if (*created == Created::kInPlace) return {};
    // Another writer created the database meanwhile: replace its state as usual.
  }
  return store_into_existing(database_path, split);
}

}  // namespace

std::expected<SplitReceiverIndex, std::string> split_receiver_index_value(nlohmann::json index) {
  if (!index.is_object()) {
    return std::unexpected(std::string("receiver index payload must be an object"));
  }
  SplitReceiverIndex split;
  auto found = index.find("resources");
  if (found != index.end()) {
    if (!found->is_object()) {
      return std::unexpected(std::string("receiver index resources payload must be an object"));
    }
    // An index {"resources": {"a": {}}, "x": 1} gives a resource map holding "a" and the base
    // {"resources": {}, "x": 1}.
    split.resources = std::move(found->get_ref<nlohmann::json::object_t&>());
  }
  // Set even when the input had no resources key, so the base has an empty object there in either
  // case.
  index["resources"] = nlohmann::json::object();
  split.base_payload = std::move(index);
  return split;
}

std::expected<SplitReceiverIndex, std::string> split_receiver_index_payload(
    std::string_view index_text) {
  nlohmann::json index;
  try {
    index = nlohmann::json::parse(index_text);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string("unable to parse receiver index for storage: ") + e.what());
  }
  return split_receiver_index_value(std::move(index));
}

// Inserts row 1 or overwrites its payload and time. It opens no transaction of its own, so a
// caller that writes rows as well has to provide one.
std::expected<void, std::string> write_receiver_base_state(SqliteConnection& connection,
                                                           std::string_view base_payload_text) {
  auto upsert = connection.prepare(
      "INSERT INTO receiver_state (id, payload, updated_at) VALUES (1, ?1, ?2) "
      "ON CONFLICT(id) DO UPDATE SET payload = excluded.payload, updated_at = excluded.updated_at");
  std::expected<void, std::string> done;
  if (!upsert) done = std::unexpected(std::move(upsert.error()));
  if (done) done = upsert->bind_text(1, base_payload_text);
  if (done) done = upsert->bind_text(2, platform::format_utc_now());
  if (done) done = upsert->run();
  if (!done) return std::unexpected("unable to write receiver base state: " + done.error());
  return {};
}

std::expected<void, std::string> write_receiver_base_state_at(
    const std::filesystem::path& database_path, std::string_view base_payload_text) {
  if (!is_index_file_present(database_path)) {
    auto split = split_receiver_index_payload(base_payload_text);
    if (!split) return std::unexpected(std::move(split.error()));
    // Only the base is to be written on this path, so resources found in the text are not turned
    // into rows.
    split->resources.clear();
    auto created = create_with_state(database_path, *split);
    if (!created) return std::unexpected(std::move(created.error()));
    if (*created == Created::kInPlace) return {};
  }
  // The events of the text are those of the rows already: the base row keeps none.
  std::string stripped;
  // With exceptions turned off, malformed text gives a discarded JSON value here and does not
  // throw.
  nlohmann::json base = nlohmann::json::parse(base_payload_text, nullptr, false);
  if (!take_cleanup_events(base).empty()) {
    try {
      stripped = base.dump();
    } catch (const nlohmann::json::exception& e) {
      return std::unexpected(std::string("unable to serialize receiver base state: ") + e.what());
    }
    // The view now points into `stripped`, which is declared outside this block so that it lives
    // until the write below. When the text carries no events, the caller's text is stored
    // unchanged and not serialised again.
    base_payload_text = stripped;
  }
  auto connection = open_receiver_index(database_path);
  if (!connection) return std::unexpected(std::move(connection.error()));
  return write_receiver_base_state(*connection, base_payload_text);
}

std::expected<void, std::string> write_receiver_base_and_resources(
    SqliteConnection& connection, const nlohmann::json& base_payload,
    const ResourceJsonMap& resources) {
  nlohmann::json base = base_payload;
  // Events are taken from the copy only. base_payload keeps them and is passed whole to
  // write_resource_rows further down.
  const nlohmann::json events = take_cleanup_events(base);
  std::string base_text;
  try {
    base_text = base.dump();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string("unable to serialize receiver base state: ") + e.what());
  }
  if (auto written = write_receiver_base_state(connection, base_text); !written) return written;
  // The given resources replace the whole table, so a row whose id is not in the map is gone
  // afterwards. The caller must hold a transaction, or a failure after this point would leave the
  // table emptied.
  auto purge = connection.prepare("DELETE FROM resource_state");
  std::expected<void, std::string> purged =
      purge ? purge->run() : std::unexpected(std::move(purge.error()));
  if (!purged) return std::unexpected("unable to merge receiver resource deltas: " + purged.error());
  if (auto rows = write_resource_rows(connection, resources, base_payload); !rows) return rows;
  if (auto stored = replace_cleanup_event_rows(connection, events); !stored) {
    return std::unexpected("unable to write receiver cleanup events: " + stored.error());
  }
  return {};
}

std::expected<void, std::string> write_receiver_index(const std::filesystem::path& database_path,
                                                      std::string_view index_text) {
  auto split = split_receiver_index_payload(index_text);
  if (!split) return std::unexpected(std::move(split.error()));
  return store_split(database_path, *split);
}

std::expected<void, std::string> write_receiver_index_value(
    const std::filesystem::path& database_path, nlohmann::json index) {
  auto split = split_receiver_index_value(std::move(index));
  if (!split) return std::unexpected(std::move(split.error()));
  return store_split(database_path, *split);
}

std::expected<void, std::string> store_backup_space_receiver_index(
    const std::filesystem::path& backup_root, std::string_view index_text) {
  std::filesystem::path database = index_database_path(backup_root);
  // The text is validated before the database is touched, and the legacy files are removed only
  // after the new state has been written, so an earlier failure leaves them in place.
  if (auto valid = validate_receiver_index_json(index_text, database); !valid) return valid;
  if (auto written = write_receiver_index(database, index_text); !written) return written;
  return remove_legacy_receiver_index_files(backup_root);
}

}  // namespace corvanta::native_receiver::state
