/*
 * Runs one receiver per backup space and keeps the URL alias map and the desktop session in step
 * with it. A start passes the pause test, resolves the space from fresh settings, ticks its slot,
 * and then either moves the running receiver to a given host or builds a start request. The slot
 * functions note the addresses before calling the runtime, because afterwards the old ones may be
 * gone, and drop the alias that no longer holds. Code that changes a slot should go through them,
 * or aliases go stale.
 */
#include "desktop/backup_space_receiver_sessions.h"

#include <algorithm>

#include <fmt/format.h>

#include "desktop/backup_folder_checks.h"
#include "desktop/desktop_states.h"
#include "desktop/phone_created_space.h"
#include "desktop/receiver_session.h"
#include "desktop/receiver_url_aliases.h"
#include "desktop/settings_file.h"
#include "desktop/tray_receiver_runtime.h"
#include "native_receiver/runtime/receiver_lifecycle.h"
#include "native_receiver/state/path_text.h"
#include "platform/text_trim.h"

namespace corvanta::desktop {

namespace runtime = native_receiver::runtime;

namespace {

struct ReceiverAddresses {
  std::string receiver_url;
  std::string control_url;
};

// Returns copies, since the runtime call that follows may clear or replace slot.running; an empty
// slot gives nullopt, which forget_alias ignores.
std::optional<ReceiverAddresses> addresses_of(const runtime::NativeReceiverHandle& slot) {
  if (!slot.running) return std::nullopt;
  return ReceiverAddresses{slot.running->receiver_url, slot.running->control_url};
}

void forget_alias(const std::optional<ReceiverAddresses>& addresses) {
  if (addresses) unregister_receiver_url_alias(addresses->receiver_url, addresses->control_url);
}

// The running receiver, asked with a host: moved in place when only its address
// changed on the same folder; otherwise left exactly as it is.
std::expected<runtime::NativeReceiverStatus, std::string> readdress_running_receiver(
    runtime::NativeReceiverHandle& slot, runtime::NativeReceiverStatus status, const std::string& host,
    const std::string& folder, ReceiverSession& session) {
  const std::string url = fmt::format("https://{}:{}", host, status.port);
  // The folder is converted with display_path so that both sides are compared as display text. A
  // receiver on another folder keeps its address, and one already at the URL needs no work.
  if (status.backup_root != native_receiver::state::display_path(folder) || status.receiver_url == url) {
    return status;
  }
  const std::optional<ReceiverAddresses> before = addresses_of(slot);
  auto moved = runtime::update_receiver_tls_address(slot, url);
  if (!moved) return std::unexpected(std::move(moved.error()));
  // The old entry goes only after the move succeeded, and before the new one is registered, so
  // this removal cannot touch the new entry.
  forget_alias(before);
  register_receiver_url_alias(*moved);
  auto record = runtime::running_receiver_desktop_session(slot);
  if (!record) return std::unexpected(std::move(record.error()));
  if (auto recorded = record_desktop_session(session, *record, false); !recorded) {
    return std::unexpected(std::move(recorded.error()));
  }
  return moved;
}

}  // namespace

// The port follows the space's position in the list: the third space gets 8767, and position 30
// gets 8795, the last one allowed. Position 31 gives 8796 and is refused.
std::expected<std::uint16_t, std::string> backup_space_receiver_port(std::span<const BackupSpace> spaces,
                                                                     std::string_view space_id) {
  auto found = std::find_if(spaces.begin(), spaces.end(), [&](const BackupSpace& s) { return s.id == space_id; });
  if (found == spaces.end()) return std::unexpected(std::string(kBackupSpaceNotConfigured));
  const auto position = static_cast<std::uint64_t>(found - spaces.begin());
  // Checked before the cast to 16 bits: position 56771 would make 65536, wrap to port 0 and pass
  // the upper limit below.
  if (position > 65535 - kFirstReceiverPort) {
    return std::unexpected("too many backup spaces for the receiver port range");
  }
  const auto port = static_cast<std::uint16_t>(kFirstReceiverPort + position);
  if (port > kLastReceiverPort) {
    return std::unexpected(fmt::format("backup space receiver port {} is outside {}-{}", port, kFirstReceiverPort,
                                       kLastReceiverPort));
  }
  return port;
}

std::expected<ResolvedBackupSpace, std::string> resolve_backup_space_for_receiver(std::string_view space_id) {
  // The guard lives until the return, so the settings read, the folder check and the probe happen
  // under one hold of the lock.
  auto write_lock = desktop_settings_write_lock().lock();
  if (!write_lock) return std::unexpected(std::string(kDesktopSettingsWriteLockFailed));
  auto settings = read_desktop_settings(desktop_settings_path());
  if (!settings) return std::unexpected(std::move(settings.error()));
  auto found = std::find_if(settings->backup_spaces.begin(), settings->backup_spaces.end(),
                            [&](const BackupSpace& s) { return s.id == space_id; });
  if (found == settings->backup_spaces.end()) return std::unexpected(std::string(kBackupSpaceNotConfigured));
  // Comes before the probe, which would otherwise be written to the system disk when the recorded
  // drive is unplugged and its mount point is an ordinary folder.
  if (auto available = check_backup_space_available(*found); !available) {
    return std::unexpected(std::move(available.error()));
  }
  if (auto valid = validate_backup_directory(found->path); !valid) return std::unexpected(std::move(valid.error()));
  // Copied rather than moved out, because the returned settings must still contain the space with
  // its id: the caller looks up the port in that list.
  BackupSpace space = *found;
  return ResolvedBackupSpace{std::move(*settings), std::move(space)};
}

std::optional<runtime::NativeReceiverStatus> tick_receiver_slot(runtime::NativeReceiverHandle& slot) {
  // Taken before the tick, which may stop the receiver and with it lose the URLs needed to find
  // the alias.
  const std::optional<ReceiverAddresses> before = addresses_of(slot);
  auto status = runtime::tick_native_receiver(slot);
  if (!status) forget_alias(before);
  return status;
}

std::expected<runtime::NativeReceiverStatus, std::string> start_receiver_slot(
    runtime::NativeReceiverHandle& slot, const runtime::ReceiverStartRequest& request) {
  const std::optional<ReceiverAddresses> before = addresses_of(slot);
  auto started = runtime::start_native_receiver(slot, request, handle_ios_create_backup_space);
  // A restart or a failed start leaves the old receiver's alias pointing at a
  // port that any local process may bind next; a move leaves its old address.
  if (!started || !slot.running ||
      (before && (before->control_url != slot.running->control_url ||
                  before->receiver_url != slot.running->receiver_url))) {
    forget_alias(before);
  }
  // Registration follows the removal above; when both URLs are unchanged, the entry is kept and
  // registered again.
  if (started) register_receiver_url_alias(*started);
  return started;
}

void stop_receiver_slot(runtime::NativeReceiverHandle& slot) {
  const std::optional<ReceiverAddresses> before = addresses_of(slot);
  runtime::stop_native_receiver(slot);
  forget_alias(before);
}

std::expected<runtime::NativeReceiverStatus, std::string> ensure_backup_space_receiver_session(
    std::string_view space_id, BackupSpaceReceiverSessions& sessions, ReceiverSession& session,
    TrayReceiverRuntime& tray, const std::optional<std::string>& host,
    const platform::LocalAddressSource& local_address) {
  // Held to the end of the function, so a change of paused made under this lock cannot fall
  // between the test and the start.
  auto tray_guard = tray.fields.lock();
  if (!tray_guard) return std::unexpected(std::string(kTrayReceiverStateLockFailed));
  if ((*tray_guard)->paused) return std::unexpected(std::string(kReceivingPaused));

  auto resolved = resolve_backup_space_for_receiver(space_id);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  const BackupSpace& space = resolved->space;
  // validate_backup_directory trims the path as well, so the receiver gets the same folder that
  // was probed.
  const std::string folder(platform::trim_unicode(space.path));

  auto slots = sessions.slots.lock();
  if (!slots) return std::unexpected(std::string(kReceiverSessionLockFailed));
  // The first use of an id creates an empty slot, which stays in the map if a later step fails and
  // counts as not running.
  runtime::NativeReceiverHandle& slot = (**slots)[space.id];

  // Ticking first clears a receiver whose listener has ended, so the choice below rests on its
  // present state.
  std::optional<runtime::NativeReceiverStatus> running = tick_receiver_slot(slot);
  if (running && host) return readdress_running_receiver(slot, std::move(*running), *host, folder, session);

  std::uint16_t port = 0;
  if (running) {
    // A running receiver keeps its port even if its position has changed: one on 8766 stays there
    // after the first space is removed, though its computed port is now 8765.
    port = running->port;
  } else {
    auto preferred = backup_space_receiver_port(resolved->settings.backup_spaces, space.id);
    if (!preferred) return std::unexpected(std::move(preferred.error()));
    port = *preferred;
  }
  std::string address;
  if (host) {
    address = *host;
  } else {
    auto detected = local_address();
    if (!detected) return std::unexpected(std::move(detected.error()));
    address = std::move(*detected);
  }

  const std::size_t space_count = resolved->settings.backup_spaces.size();
  // Starts behind the ports computed for the listed spaces: with three spaces those are 8765 to
  // 8767 and the range is 8768 to 8795. This keeps a fallback port from taking another space's own
  // port.
  const auto fallback_first = static_cast<std::uint16_t>(
      std::min<std::size_t>(kFirstReceiverPort + space_count, 65535));
  // The drive can disappear between the earlier check and the start, so the request carries the
  // recorded volume and asks for no missing folder to be created.
  const runtime::ReceiverStartRequest request{
      .receiver_url = fmt::format("https://{}:{}", address, port),
      .preferred_port = port,
      .backup_root = folder,
      .desktop_name = default_desktop_name(),
      .backup_space_name = space.name,
      .backup_space_id = space.id,
      .archive_rule = resolved->settings.archive_rule,
      .port_range = {fallback_first, kLastReceiverPort},
      .expected_volume = space.volume_uuid,
      .create_missing_folder = false,
  };
  auto started = start_receiver_slot(slot, request);
  if (!started) return std::unexpected(std::move(started.error()));

  // An error from here on leaves the started receiver in its slot, where the next call finds it.
  auto record = runtime::running_receiver_desktop_session(slot);
  if (!record) return std::unexpected(std::move(record.error()));
  if (auto recorded = record_desktop_session(session, *record, false); !recorded) {
    return std::unexpected(std::move(recorded.error()));
  }
  remember_library_root(session, started->backup_root);
  return started;
}

std::map<std::string, runtime::NativeReceiverStatus> snapshot_running_receivers(ReceiverSlots& slots) {
  std::map<std::string, runtime::NativeReceiverStatus> running;
  for (auto& [id, slot] : slots) {
    // A slot whose receiver has ended is left out of the result but stays in the map as an empty
    // entry.
    if (auto status = tick_receiver_slot(slot)) running.emplace(id, std::move(*status));
  }
  return running;
}

std::expected<void, std::string> remove_backup_space_receiver_session(BackupSpaceReceiverSessions& sessions,
                                                                      std::string_view space_id) {
  auto slots = sessions.slots.lock();
  if (!slots) return std::unexpected(std::string(kReceiverSessionLockFailed));
  auto found = (*slots)->find(std::string(platform::trim_unicode(space_id)));
  if (found == (*slots)->end()) return {};
  // Stopped explicitly before the erase, because destroying the handle alone would leave the URL
  // alias behind.
  stop_receiver_slot(found->second);
  (*slots)->erase(found);
  return {};
}

void stop_all_receivers(const DesktopStates& states) {
  if (states.single_folder) {
    // The guard ends with this if, so the single-folder lock is released before the sessions lock
    // is taken.
    if (auto handle = states.single_folder->handle.lock()) stop_receiver_slot(**handle);
  }
  if (states.sessions) {
    if (auto slots = states.sessions->slots.lock()) {
      for (auto& [id, slot] : **slots) stop_receiver_slot(slot);
    }
  }
}

}  // namespace corvanta::desktop
