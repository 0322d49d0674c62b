/*
 * Builds a receiver's in-memory state at start, from the index database or from an older JSON
 * index that it imports. load_persisted_state reads or imports inside one write transaction, with
 * read_or_import choosing the source and read_committed_state putting the stored rows together.
 * load_native_receiver_state then moves older files, drops desktop tokens, repairs and settles the
 * records, and saves when one of those steps calls for it. The order matters: stored paths are
 * rebased before staging files are cleaned up, and the library index is built from the settled
 * records.
 */
#include "native_receiver/runtime/receiver_state_load.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "native_receiver/pairing/pairing_code.h"
#include "native_receiver/pairing/pairing_code_state.h"
#include "native_receiver/state/archive_rule.h"
#include "native_receiver/state/backup_layout.h"
#include "native_receiver/state/cleanup_event_rows.h"
#include "native_receiver/state/device_index.h"
#include "native_receiver/state/device_token.h"
#include "native_receiver/state/index_reads.h"
#include "native_receiver/state/index_schema.h"
#include "native_receiver/state/index_store.h"
#include "native_receiver/state/json_record.h"
#include "native_receiver/state/legacy_migration.h"
#include "native_receiver/state/random_id.h"
#include "native_receiver/state/receiver_log.h"
#include "native_receiver/state/receiver_persist.h"
#include "native_receiver/state/staging_cleanup.h"
#include "native_receiver/state/state_repair.h"
#include "native_receiver/state/token_hashes.h"
#include "platform/env.h"
#include "platform/folders_below_root.h"
#include "platform/io_error.h"
#include "platform/text_trim.h"

namespace corvanta::native_receiver::runtime {
namespace {

using Persist = state::NativeReceiverPersist;

// Whether the database file exists; an error when the file system cannot say.
std::expected<bool, std::string> index_database_exists(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return true;
  // Only these two codes mean that there is no database. A permission error, for instance, must
  // not count as absence, because the caller would then start an empty receiver or import over an
  // index it could not see.
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return std::unexpected("unable to locate receiver index database: " +
                         platform::io_error_from_errno(errno).message);
}

// The committed base state with every resource row laid over its resources and
// the cleanup events of their rows.
std::expected<Persist, std::string> read_committed_state(state::SqliteConnection& connection,
                                                         const std::string& base_payload,
                                                         const std::filesystem::path& database) {
  auto persist = state::parse_receiver_index_json(base_payload, database);
  if (!persist) return persist;
  auto rows = for_each_resource_row_text(
      connection,
      [&](std::string&& resource_id, std::string&& text) -> std::expected<void, std::string> {
        auto resource = state::read_json_text(text, state::deserialize_native_resource);
        if (!resource) {
          // A row that cannot be parsed is reported with its id instead of being skipped, so a
          // damaged record does not silently vanish from the state.
          return std::unexpected(
              fmt::format("receiver resource {} is damaged: {}", resource_id, resource.error()));
        }
        // The row wins over a resource of the same id in the base payload. With r1 and r2 in the
        // base and a row for r1, the result has the row's r1 and the base's r2.
        persist->resources.insert_or_assign(std::move(resource_id), std::move(*resource));
        return {};
      });
  if (!rows) return std::unexpected(std::move(rows.error()));
  auto events = state::for_each_cleanup_event_row_text(
      connection, [&](std::int64_t order, std::string&& text) -> std::expected<void, std::string> {
        auto event = state::read_json_text(text, state::deserialize_native_cleanup_event);
        if (!event) return std::unexpected(fmt::format("receiver cleanup event {} is damaged: {}", order, event.error()));
        // Events are added in the order the rows arrive, behind those the base payload may already
        // hold.
        persist->cleanup_events.push_back(std::move(*event));
        return {};
      });
  if (!events) return std::unexpected(std::move(events.error()));
  return persist;
}

// Inside the migration transaction: the committed state, or the older JSON
// index imported into the database.
std::expected<Persist, std::string> read_or_import(state::SqliteConnection& connection,
                                                   const std::filesystem::path& backup_root,
                                                   const std::filesystem::path& database,
                                                   std::optional<state::ReceiverIndexFile>& legacy) {
  auto base = read_committed_base_payload(connection);
  if (!base) return std::unexpected(std::move(base.error()));
  // The outer result tells whether the read worked, the inner one whether a committed payload
  // exists. When it does, the older JSON index is not consulted.
  if (*base) return read_committed_state(connection, **base, database);

  // The caller has already filled legacy when there was no database file. It is still empty here
  // when the file exists without a committed state, for example after a start that ended before
  // its commit, so the older index is looked up now.
  if (!legacy) {
    if (auto path = state::find_legacy_receiver_index_file(backup_root)) {
      auto read = state::read_receiver_index_file(*path);
      if (!read) return std::unexpected(std::move(read.error()));
      legacy = std::move(*read);
    }
  }
  if (!legacy) return std::unexpected(std::string(kEmptyIndexRefusal));
  auto split = state::split_receiver_index_payload(legacy->text);
  if (!split) return std::unexpected(std::move(split.error()));
  // The base and the resources are written in the caller's transaction, so the import is committed
  // as a whole. The state returned below is the one already parsed from the file, not a second
  // read of the new rows.
  if (auto written = write_receiver_base_and_resources(connection, split->base_payload,
                                                       split->resources);
      !written) {
    return std::unexpected(std::move(written.error()));
  }
  return std::move(legacy->state);
}

std::expected<Persist, std::string> load_persisted_state(const std::filesystem::path& backup_root,
                                                         const std::filesystem::path& database) {
  std::optional<std::filesystem::path> legacy_path = state::find_legacy_receiver_index_file(backup_root);
  auto exists = index_database_exists(database);
  if (!exists) return std::unexpected(std::move(exists.error()));
  // Neither source exists, so this is a new receiver: it gets an empty state, and the database is
  // not opened here.
  if (!*exists && !legacy_path) return Persist{};

  std::optional<state::ReceiverIndexFile> legacy;
  if (!*exists) {
    // legacy_path has a value here, since the return above covers the case where both are missing.
    // Reading the file before opening the database makes a damaged older index fail the load
    // before the database is touched.
    auto read = state::read_receiver_index_file(*legacy_path);
    if (!read) return std::unexpected(std::move(read.error()));
    legacy = std::move(*read);
  }
  auto connection = state::open_receiver_index(database);
  if (!connection) return std::unexpected(std::move(connection.error()));
  std::expected<Persist, std::string> persist;
  auto committed = state::run_write_transaction(
      *connection,
      {"unable to start receiver index migration: ", "unable to commit receiver index migration: "},
      [&]() -> std::expected<void, std::string> {
        persist = read_or_import(*connection, backup_root, database, legacy);
        // The error goes back to run_write_transaction as well, so that a failed read or import is
        // not committed.
        if (!persist) return std::unexpected(persist.error());
        return {};
      });
  // persist may hold a good state even when the commit failed, so this result is checked before
  // persist is used.
  if (!committed) return std::unexpected(std::move(committed.error()));
  // Only now that the database holds the state may the older files go; when
  // this fails the next start finds the committed state and tries again.
  if (auto removed = state::remove_legacy_receiver_index_files(backup_root); !removed) {
    return std::unexpected(std::move(removed.error()));
  }
  return persist;
}

// The link itself is examined, not its target. A missing path or a failed lookup also yields
// false, since neither reports the regular type.
bool is_regular_file_no_follow(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::regular;
}

// The older visible DeviceInfos.md moves into the metadata folder. Tidy-up only.
void migrate_visible_device_report(const std::filesystem::path& backup_root) {
  std::filesystem::path visible = backup_root / state::kDeviceReportFileName;
  if (!is_regular_file_no_follow(visible)) return;
  std::filesystem::path target = state::metadata_dir(backup_root) / state::kDeviceReportFileName;
  std::error_code ec;
  // A report already in the metadata folder wins, and the visible one is deleted without being
  // compared.
  if (is_regular_file_no_follow(target)) {
    std::filesystem::remove(visible, ec);
    return;
  }
  if (!platform::create_folders_below_root(backup_root, target.parent_path())) return;
  if (platform::env().rename(visible, target)) return;
  // A rename can fail, for example between two file systems, so a copy is tried next. The visible
  // file is removed only after the copy succeeded; otherwise it stays for another try at the next
  // start.
  if (std::filesystem::copy_file(visible, target, std::filesystem::copy_options::overwrite_existing,
                                 ec) &&
      !ec) {
    std::filesystem::remove(visible, ec);
  }
}

// Text that is blank after trimming gives the fallback: "  Desk " becomes "Desk", while "   "
// becomes the fallback as it stands.
std::string trimmed_or(std::string_view text, std::string_view fallback) {
  std::string_view trimmed = platform::trim_unicode(text);
  return std::string(trimmed.empty() ? fallback : trimmed);
}

}  // namespace

std::expected<state::NativeReceiverState, std::string> load_native_receiver_state(
    std::string_view base_url, const std::filesystem::path& backup_root,
    const std::filesystem::path& staging_root, std::string_view desktop_name,
    std::string_view backup_space_name, std::optional<std::string_view> backup_space_id,
    std::string_view archive_rule) {
  // The persisted state is loaded before anything else changes in the backup folder, so a refused
  // or damaged index ends the start before files are moved or cleaned up.
  const std::filesystem::path database = state::index_database_path(backup_root);
  auto persist = load_persisted_state(backup_root, database);
  if (!persist) return std::unexpected(std::move(persist.error()));

  migrate_visible_device_report(backup_root);
  state::migrate_legacy_metadata_folder(backup_root, state::kLegacyLogsDirName, state::kMetadataDirName, state::kLogsDirName);
  // The older staging folder is handled before the current one is created below. Stored paths that
  // still name the older place are rewritten further down.
  state::migrate_legacy_metadata_folder(backup_root, state::kLegacyStagingDirName, state::kMetadataDirName,
                                 state::kStagingDirName);
  if (auto made = platform::create_folders_below_root(backup_root, staging_root); !made) {
    return std::unexpected("unable to create receiver temp folder: " + made.error().message);
  }

  // Desktop tokens are issued afresh at every start and never kept.
  const std::size_t desktop_tokens = state::count_desktop_session_tokens(persist->token_hashes);
  // The count above has to come first: after this call nothing shows that tokens were dropped, and
  // the count later decides whether the shortened list is saved.
  state::drop_desktop_session_tokens(persist->token_hashes);

  state::NativeReceiverState state;
  state.receiver_name = trimmed_or(desktop_name, kDefaultReceiverName);
  state.desktop_name = state.receiver_name;
  state.backup_space_name = trimmed_or(backup_space_name, kDefaultBackupSpaceName);
  if (backup_space_id) {
    std::string_view id = platform::trim_unicode(*backup_space_id);
    // A blank id is treated like a missing one and leaves the field unset.
    if (!id.empty()) state.backup_space_id = std::string(id);
  }
  state.archive_rule = std::string(state::normalize_archive_rule(archive_rule));

  // A stored id is kept exactly as it was read, so the receiver keeps its identity across starts;
  // only a blank one is replaced.
  if (platform::trim_unicode(persist->receiver_id).empty()) {
    auto id = state::new_random_id("receiver");
    if (!id) return std::unexpected(std::move(id.error()));
    state.receiver_id = std::move(*id);
  } else {
    state.receiver_id = std::move(persist->receiver_id);
  }
  auto digest_key = state::generate_device_token();
  if (!digest_key) return std::unexpected(std::move(digest_key.error()));
  state.pairing_digest_key = std::move(*digest_key);

  state.base_url = std::string(base_url);
  state.backup_root = backup_root;
  state.staging_root = staging_root;
  state.database_path = database;
  state.devices = std::move(persist->devices);
  state.token_hashes = std::move(persist->token_hashes);
  state.uploads = std::move(persist->uploads);
  state.resources = std::move(persist->resources);
  state.cleanup_events = std::move(persist->cleanup_events);
  state.library_index = state::new_library_index();
  state.media_discovery_control = std::make_shared<state::MediaDiscoveryControl>();

  bool repaired = state::reconcile_device_metadata(state.devices);
  // The call stands left of the || so that it runs even when repaired is already true. With the
  // operands swapped, an earlier repair would skip this one.
  repaired = state::reconcile_upload_metadata(state.uploads) || repaired;
  repaired = state::rebase_stored_paths(state.resources, backup_root / state::kLegacyStagingDirName,
                                 staging_root) ||
             repaired;
  if (repaired) state::append_receiver_log(backup_root, state::LogLine(kRepairedMetadataLogLine));
  (void)state::write_device_index(state);  // the next persist rewrites them

  // Settling comes after the rebase, so it works on paths that already point to staging_root.
  const bool settled = state::settle_interrupted_resources(state.resources, backup_root);
  if (settled) state::append_receiver_log(backup_root, state::LogLine(kRecoveredResourcesLogLine));
  // The paths still in use are collected only now, after rebasing and settling. A set collected
  // earlier could name older locations and fail to match files that are still needed.
  state::remove_unreferenced_staging_files(staging_root, state::collect_unverified_temp_paths(state.resources),
                                    false);
  // Dropped desktop tokens are reason enough to save: with two of them and no repair the index is
  // still written, so they do not stay on disk.
  if (settled || desktop_tokens > 0 || repaired) {
    // The state in memory is right either way; the next full persist writes it.
    (void)state::persist_receiver_index(state);
  }

  // The index is derived from these three collections, so it is built once they have their final
  // content; later status figures are read from it.
  state::rebuild_library_index(state.library_index, state.resources, state.uploads, state.cleanup_events);
  auto code = pairing::generate_pairing_code(state.pairing_code);
  // A failure this late drops the state in memory, but the index commit and the moved files stay.
  // The next start continues from them.
  if (!code) return std::unexpected(std::move(code.error()));
  pairing::set_pairing_code(state, std::move(*code));
  return state;
}

}  // namespace corvanta::native_receiver::runtime
