/*
 * Starts the single-folder receiver, authorises the desktop on a backup space's receiver, and
 * stops the single-folder one when its folder changes. Each operation has two stages: it acts on
 * the receiver under the lock that guards its slot, then leaves that block and updates the
 * ReceiverSession. What the second stage needs is moved into locals declared before the block. An
 * error in the second stage does not undo the first.
 */
#include "desktop/local_receiver.h"

#include <algorithm>

#include <fmt/format.h>

#include "desktop/backup_folder_checks.h"
#include "desktop/settings_file.h"
#include "native_receiver/api/receiver_url.h"
#include "native_receiver/runtime/receiver_lifecycle.h"
#include "platform/text_trim.h"

namespace corvanta::desktop {

namespace runtime = native_receiver::runtime;

std::expected<runtime::NativeReceiverStatus, std::string> ensure_local_receiver(
    std::string_view backup_root, bool directory_opened, SingleFolderReceiver& receiver, ReceiverSession& session,
    const platform::LocalAddressSource& local_address) {
  const DesktopSettings settings = load_desktop_settings_or_default();
  if (!settings.backup_root_confirmed) {
    return std::unexpected("choose and confirm a backup directory before starting the receiver");
  }
  if (!directory_opened) return std::unexpected("open the backup directory before starting the receiver");
  const std::string folder(platform::trim_unicode(settings.backup_root));
  // Both sides are trimmed but otherwise compared as text, so "/srv/a/" does not match a confirmed
  // "/srv/a".
  if (platform::trim_unicode(backup_root) != folder) {
    return std::unexpected("selected backup directory does not match confirmed settings");
  }
  if (!settings.backup_spaces.empty()) {
    const BackupSpace& first = settings.backup_spaces.front();
    auto resolved = resolve_backup_space_for_receiver(first.id);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    // The first space is resolved again by its id and compared with the settings read at the top;
    // a different path means that it changed in the meantime.
    if (resolved->space.path != first.path) return std::unexpected("backup space changed before starting the receiver");
  }

  native_receiver::pairing::DesktopAuthorization record;
  runtime::NativeReceiverStatus status;
  {
    auto handle = receiver.handle.lock();
    if (!handle) return std::unexpected(std::string(kNativeReceiverLockFailed));
    runtime::NativeReceiverHandle& slot = **handle;
    auto running = tick_receiver_slot(slot);
    // A running receiver keeps its port, and the same number goes into both the URL and
    // preferred_port; without one, the search begins at the first port of the range.
    const std::uint16_t port = running ? running->port : kFirstReceiverPort;
    auto host = local_address();
    if (!host) return std::unexpected(std::move(host.error()));
    const runtime::ReceiverStartRequest request{
        .receiver_url = fmt::format("https://{}:{}", *host, port),
        .preferred_port = port,
        .backup_root = folder,
        .desktop_name = default_desktop_name(),
        .backup_space_name = default_backup_space_name(settings.backup_root),
        .backup_space_id = std::string(kLegacyDefaultSpaceId),
        .archive_rule = settings.archive_rule,
        .port_range = {kFirstReceiverPort, kLastReceiverPort},
        .expected_volume = std::nullopt,
        .create_missing_folder = false,
    };
    auto started = start_receiver_slot(slot, request);
    if (!started) return std::unexpected(std::move(started.error()));
    // The session record is taken before the handle lock is released, so it belongs to the
    // receiver that was just started or reused.
    auto session_record = runtime::running_receiver_desktop_session(slot);
    if (!session_record) return std::unexpected(std::move(session_record.error()));
    record = std::move(*session_record);
    status = std::move(*started);
  }
  // The handle lock is gone by now, as the lock order does not allow it to be held together with
  // the session's.
  if (auto recorded = record_desktop_session(session, record, false); !recorded) {
    return std::unexpected(std::move(recorded.error()));
  }
  return status;
}

std::expected<native_receiver::pairing::DesktopAuthorization, std::string> authorize_desktop_session_for_space(
    std::string_view space_id, BackupSpaceReceiverSessions& sessions, ReceiverSession& session) {
  const DesktopSettings settings = load_desktop_settings_or_default();
  const std::string_view wanted = platform::trim_unicode(space_id);
  auto found = std::find_if(settings.backup_spaces.begin(), settings.backup_spaces.end(),
                            [&](const BackupSpace& s) { return s.id == wanted; });
  if (found == settings.backup_spaces.end()) return std::unexpected(std::string(kBackupSpaceNotConfigured));
  // The folder checks come before the sessions lock is taken, so a slow disk does not hold up
  // other users of the receivers.
  if (auto available = check_backup_space_available(*found); !available) {
    return std::unexpected(std::move(available.error()));
  }
  if (auto valid = validate_backup_directory(found->path); !valid) return std::unexpected(std::move(valid.error()));

  native_receiver::pairing::DesktopAuthorization record;
  {
    auto slots = sessions.slots.lock();
    if (!slots) return std::unexpected(std::string(kReceiverSessionLockFailed));
    // The lookup uses the configured id, not the caller's text, so blanks around the requested id
    // do no harm.
    auto slot = (*slots)->find(found->id);
    if (slot == (*slots)->end()) return std::unexpected(std::string(kBackupSpaceReceiverNotRunning));
    auto authorized = runtime::authorize_receiver_desktop(slot->second);
    if (!authorized) return std::unexpected(std::move(authorized.error()));
    record = std::move(*authorized);
  }
  // The last argument forces the switch, since the user asked for this space explicitly;
  // ensure_local_receiver passes false.
  if (auto recorded = record_desktop_session(session, record, true); !recorded) {
    return std::unexpected(std::move(recorded.error()));
  }
  // This follows the successful session update, so a failed authorisation adds no library root.
  remember_library_root(session, found->path);
  // record_desktop_session accepted it, so the check passes again here.
  if (auto url = native_receiver::api::validate_receiver_url(record.base_url)) record.base_url = std::move(url->text);
  // The token is cleared only after record_desktop_session has received the full record; the
  // caller gets the rest with an empty token.
  record.desktop_token.clear();
  return record;
}

std::expected<void, std::string> reset_receiver_for_backup_directory_change(SingleFolderReceiver& receiver,
                                                                            ReceiverSession& session) {
  {
    // The receiver is stopped before the session is cleared. If this lock is poisoned, the
    // function returns early and the session keeps its fields.
    auto handle = receiver.handle.lock();
    if (!handle) return std::unexpected(std::string(kNativeReceiverLockFailed));
    stop_receiver_slot(**handle);
  }
  return clear_receiver_session(session);
}

}  // namespace corvanta::desktop
