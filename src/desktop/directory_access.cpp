/*
 * Clears the directory grant recorded for a paired phone, first in the index row on disk and then
 * in the receiver's memory. A revocation makes two locked passes over one slot: the first reads
 * the phone's token hash, the second takes the receiver lock again and goes on only if the folder
 * and that hash still match. The sessions lock is held across both passes, while the receiver's
 * own lock is released between them. The write path can also store a grant, but
 * apply_backup_directory_grant refuses one before reaching it.
 */
#include "desktop/directory_access.h"

#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/backup_folder_checks.h"
#include "desktop/settings_file.h"
#include "native_receiver/state/index_schema.h"
#include "platform/text_trim.h"
#include "platform/utc_time.h"

namespace corvanta::desktop {
namespace {

namespace state = native_receiver::state;

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

// The components that name something: a trailing separator and "." name nothing.
std::vector<std::filesystem::path> named_components(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> parts;
  for (const auto& part : path) {
    if (!part.empty() && part != ".") parts.push_back(part);
  }
  return parts;
}

// "/srv/a/" and "/srv/./a" both reduce to "/", "srv", "a" and are equal. ".." is kept and links
// are not resolved, so "/srv/b/../a" counts as a different path.
bool same_path_by_components(const std::filesystem::path& a, const std::filesystem::path& b) {
  return named_components(a) == named_components(b);
}

// Steps 2 to 8 of the write; the caller maps every failure to one text.
std::expected<void, std::string> write_grant_to_index(const state::NativeReceiverState& receiver,
                                                      std::string_view client_device_id,
                                                      const std::optional<state::DirectoryGrant>& grant) {
  auto connection = state::open_receiver_index(receiver.database_path);
  if (!connection) return std::unexpected(std::move(connection.error()));
  // The payload is read and rewritten inside one transaction: with the SELECT outside it, another
  // writer's change could land in between and be overwritten by the UPDATE.
  return state::run_write_transaction(*connection, {"", ""}, [&]() -> std::expected<void, std::string> {
    auto select = connection->prepare("SELECT payload FROM receiver_state WHERE id = 1");
    if (!select) return std::unexpected(std::move(select.error()));
    auto row = select->step();
    if (!row) return std::unexpected(std::move(row.error()));
    // A successful step without a row means that the base row is missing. A grant only edits an
    // existing payload, so no row is created for it.
    if (!*row) return std::unexpected(std::string("no base state"));
    auto text = select->column_text(0);
    if (!text) return std::unexpected(std::move(text.error()));
    // With exceptions switched off, malformed text parses to a discarded value, which is not an
    // object, so the next check catches bad JSON as well as a wrong top-level type.
    nlohmann::json payload = nlohmann::json::parse(*text, nullptr, false);
    if (!payload.is_object()) return std::unexpected(std::string("base state is not an object"));
    auto devices = payload.find("devices");
    if (devices == payload.end() || !devices->is_object()) return std::unexpected(std::string("no devices"));
    auto device = devices->find(std::string(client_device_id));
    if (device == devices->end() || !device->is_object()) {
      return std::unexpected(std::string("Paired iPhone is not in the receiver index"));
    }
    // Only this key of this device changes; the rest of the payload is written back as it was
    // parsed.
    if (grant) {
      auto value = state::directory_grant_to_value(*grant);
      if (!value) return std::unexpected(std::move(value.error()));
      (*device)["directory_grant"] = std::move(*value);
    } else {
      // Erasing an absent key does nothing, so revoking a grant that was never recorded still
      // succeeds.
      device->erase("directory_grant");
    }
    std::string compact;
    // dump() throws on a string that is not valid UTF-8. Catching it here turns that into an
    // ordinary error of the transaction body instead of an exception passing through it.
    try {
      compact = payload.dump();
    } catch (const nlohmann::json::exception& e) {
      return std::unexpected(std::string(e.what()));
    }
    auto update = connection->prepare("UPDATE receiver_state SET payload = ?1, updated_at = ?2 WHERE id = 1");
    if (!update) return std::unexpected(std::move(update.error()));
    if (auto bound = update->bind_text(1, compact); !bound) return bound;
    if (auto bound = update->bind_text(2, platform::format_utc_now()); !bound) return bound;
    return update->run();
  });
}

}  // namespace

std::expected<std::string, std::string> find_device_token_hash(const state::NativeReceiverState& state,
                                                               std::string_view client_device_id) {
  // The id is trimmed for this comparison alone, so blanks around the Desktop session's id do not
  // hide it. The lookups below use the id as given.
  if (platform::trim_unicode(client_device_id) == state::kDesktopClientId) return fail(kPairedIphoneUnavailable);
  if (!state.devices.contains(std::string(client_device_id))) return fail(kPairedIphoneUnavailable);
  // The map is keyed by hash with the owner as value, so finding a phone's hash takes a scan.
  for (const auto& [hash, owner] : state.token_hashes) {
    if (owner == client_device_id) return hash;
  }
  return fail(kPairedIphoneUnavailable);
}

std::expected<void, std::string> persist_device_directory_grant(state::NativeReceiverState& state,
                                                                std::string_view client_device_id,
                                                                const std::optional<state::DirectoryGrant>& grant) {
  // The hash itself is not needed. The call proves that the phone has a device record, which the
  // unchecked find() after the index write depends on; the caller's receiver lock keeps that
  // record in place until then.
  if (auto hash = find_device_token_hash(state, client_device_id); !hash) {
    return std::unexpected(std::move(hash.error()));
  }
  // The cause is dropped: the window can only tell the user that it failed.
  if (!write_grant_to_index(state, client_device_id, grant)) return fail(kUnableToSaveDirectoryAccess);
  state.devices.find(std::string(client_device_id))->second.directory_grant = grant;
  return {};
}

std::expected<std::string, std::string> read_paired_device_token_hash(native_receiver::runtime::NativeReceiverHandle& slot,
                                                                      std::string_view client_device_id) {
  if (!slot.running) return fail(kBackupReceiverNotRunning);
  auto receiver = slot.running->state->lock();
  if (!receiver) return fail(kDirectoryAccessReceiverLockFailed);
  // The hash is returned by value, so it stays usable after the receiver lock is released on
  // return.
  return find_device_token_hash(**receiver, client_device_id);
}

std::expected<void, std::string> apply_backup_directory_grant(native_receiver::runtime::NativeReceiverHandle& slot,
                                                              std::string_view client_device_id,
                                                              std::string_view expected_hash,
                                                              const std::filesystem::path& expected_root,
                                                              const std::optional<state::DirectoryGrant>& grant) {
  if (!slot.running) return fail(kBackupReceiverNotRunning);
  auto receiver = slot.running->state->lock();
  if (!receiver) return fail(kDirectoryAccessReceiverLockFailed);
  // The folder is compared before the phone is looked up, so a slot that now serves another root
  // reports the change even if the phone is unknown there.
  if (!same_path_by_components((*receiver)->backup_root, expected_root)) return fail(kBackupSpaceOrPairingChanged);
  auto hash = find_device_token_hash(**receiver, client_device_id);
  if (!hash) return std::unexpected(std::move(hash.error()));
  // If the first pass read hash A and the phone has since paired again and now yields hash B, the
  // request was made for the earlier pairing and must not alter the new one.
  if (*hash != expected_hash) return fail(kBackupSpaceOrPairingChanged);
  // This comes after the identity checks, so a caller with outdated data hears about the change
  // rather than about the refused grant.
  if (grant) return fail(kBackupDirectoryAccessUnavailable);
  return persist_device_directory_grant(**receiver, client_device_id, std::nullopt);
}

std::expected<void, std::string> revoke_backup_directory_access(std::string_view space_id,
                                                                std::string_view client_device_id,
                                                                BackupSpaceReceiverSessions& sessions) {
  auto space = find_backup_space(space_id);
  if (!space) return std::unexpected(std::move(space.error()));
  if (auto available = check_backup_space_available(*space); !available) return available;
  // This guard lives to the end of the function because both calls below use a reference into the
  // map; releasing it earlier would let the entry be removed between them.
  auto slots = sessions.slots.lock();
  if (!slots) return fail(kDirectoryAccessReceiverLockFailed);
  auto entry = (*slots)->find(std::string(space_id));
  if (entry == (*slots)->end()) return fail(kBackupReceiverNotRunning);
  auto hash = read_paired_device_token_hash(entry->second, client_device_id);
  if (!hash) return std::unexpected(std::move(hash.error()));
  return apply_backup_directory_grant(entry->second, client_device_id, *hash, std::filesystem::path(space->path),
                                      std::nullopt);
}

}  // namespace corvanta::desktop
