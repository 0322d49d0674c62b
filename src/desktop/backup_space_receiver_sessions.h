// The receivers that the desktop runs, one slot per backup space, behind one
// process-wide lock: each space's port, starting or reusing its receiver, and
// stopping one or all of them. Lock order: the tray lock (held by a start), the
// settings write lock (released first), this lock, a receiver's own lock, the URL
// alias map, ReceiverSession.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "desktop/backup_space.h"
#include "desktop/desktop_settings.h"
#include "native_receiver/runtime/receiver_handle.h"
#include "native_receiver/runtime/receiver_lifecycle.h"
#include "native_receiver/runtime/receiver_status.h"
#include "native_receiver/state/poisonable_mutex.h"
#include "platform/local_network_address.h"

namespace corvanta::desktop {

struct ReceiverSession;
struct TrayReceiverRuntime;
struct DesktopStates;

inline constexpr std::string_view kReceiverSessionLockFailed = "backup space receiver session lock failed";
inline constexpr std::string_view kBackupSpaceReceiverNotRunning = "backup space receiver is not running";
inline constexpr std::string_view kBackupSpaceReceiverStateUnavailable = "backup space receiver state is unavailable";
inline constexpr std::uint16_t kFirstReceiverPort = 8765;
inline constexpr std::uint16_t kLastReceiverPort = 8795;

// Space id (as stored in the settings) to its slot: an empty handle while the
// space's receiver is not running. Dropping a slot stops its receiver first.
using ReceiverSlots = std::map<std::string, native_receiver::runtime::NativeReceiverHandle>;

struct BackupSpaceReceiverSessions {
  native_receiver::state::Poisonable<ReceiverSlots> slots;
};

// 8765 + the space's position: "backup space is not configured", "too many backup
// spaces for the receiver port range", "backup space receiver port {} is outside 8765-8795".
[[nodiscard]] std::expected<std::uint16_t, std::string> backup_space_receiver_port(
    std::span<const BackupSpace> spaces, std::string_view space_id);

struct ResolvedBackupSpace {
  DesktopSettings settings;
  BackupSpace space;
};

// Under the settings write lock, reads the file afresh and finds the space by its
// exact id; its folder must be available and pass validate_backup_directory.
// Nothing is written.
[[nodiscard]] std::expected<ResolvedBackupSpace, std::string> resolve_backup_space_for_receiver(
    std::string_view space_id);

// Starts or reuses the space's receiver and points the Desktop session at it. With
// a host given a running receiver is only re-addressed (same folder) and never
// restarted; without one the address comes from `local_address`.
[[nodiscard]] std::expected<native_receiver::runtime::NativeReceiverStatus, std::string>
ensure_backup_space_receiver_session(std::string_view space_id, BackupSpaceReceiverSessions& sessions,
                                     ReceiverSession& session, TrayReceiverRuntime& tray,
                                     const std::optional<std::string>& host,
                                     const platform::LocalAddressSource& local_address);

// Ticks a slot: a receiver whose listener ended is stopped (its alias removed) and
// reported as none; else its status.
std::optional<native_receiver::runtime::NativeReceiverStatus> tick_receiver_slot(
    native_receiver::runtime::NativeReceiverHandle& slot);

// start_native_receiver on the slot, handing the new receiver the handler of
// backup spaces created from the phone and keeping the URL alias map in step: the
// new receiver's alias is registered, and a receiver that was stopped, replaced or
// moved loses its old entry.
[[nodiscard]] std::expected<native_receiver::runtime::NativeReceiverStatus, std::string> start_receiver_slot(
    native_receiver::runtime::NativeReceiverHandle& slot, const native_receiver::runtime::ReceiverStartRequest& request);

// Stops the slot's receiver and removes its URL alias; an empty slot stays empty.
void stop_receiver_slot(native_receiver::runtime::NativeReceiverHandle& slot);

// Every running slot's status after its tick. Requires: the sessions lock is held.
std::map<std::string, native_receiver::runtime::NativeReceiverStatus> snapshot_running_receivers(
    ReceiverSlots& slots);

// Removes the entry of the trimmed id and stops its receiver; an absent id is fine.
[[nodiscard]] std::expected<void, std::string> remove_backup_space_receiver_session(
    BackupSpaceReceiverSessions& sessions, std::string_view space_id);

// At exit: the single-folder receiver first, then every slot (entries stay). A
// missing state or a poisoned lock is skipped.
void stop_all_receivers(const DesktopStates& states);

}  // namespace corvanta::desktop
