// Starting, reusing, checking, moving and stopping the receiver of one backup
// folder. Each operation runs on the caller's thread while the caller holds the
// lock that guards the handle; the receiver lock is taken only for short steps.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "native_receiver/pairing/desktop_session.h"
#include "native_receiver/runtime/backup_space_creator.h"
#include "native_receiver/runtime/receiver_handle.h"
#include "native_receiver/runtime/receiver_ports.h"
#include "native_receiver/runtime/receiver_status.h"
#include "platform/env.h"

namespace corvanta::native_receiver::runtime {

struct ReceiverStartRequest {
  std::string receiver_url;  // an "https" URL with host and port
  std::uint16_t preferred_port = 8765;
  std::filesystem::path backup_root;
  std::string desktop_name;
  std::string backup_space_name;
  std::optional<std::string> backup_space_id;
  std::string archive_rule;
  PortRange port_range;
  // The file system the folder must be on (a backup space's recorded identity);
  // the start fails while the folder sits on another one.
  std::optional<platform::VolumeIdentity> expected_volume;
  // Only the development tool creates a missing folder: the desktop's starts never
  // do, so that an unmounted drive's path does not fill the system disk.
  bool create_missing_folder = false;
};

// Starts a receiver into the handle, or reuses the one it holds when every
// parameter matches (moving it when only the URL differs). On failure the handle is
// empty, except after a failed address change of a kept receiver.
// `create_backup_space` is the handler of the phone's backup-space creation, which
// lives with the desktop settings above this layer; empty (the tool) keeps that
// route a 404. A reused receiver keeps the one it started with.
[[nodiscard]] std::expected<NativeReceiverStatus, std::string> start_native_receiver(
    NativeReceiverHandle& handle, const ReceiverStartRequest& request,
    const BackupSpaceCreator& create_backup_space = {});

// Moves a running receiver to a new URL of the same port without touching its
// listeners. Requires: the handle holds a running receiver.
[[nodiscard]] std::expected<NativeReceiverStatus, std::string> update_receiver_tls_address(
    NativeReceiverHandle& handle, std::string_view receiver_url);

// The snapshot, or none when no receiver runs; a receiver whose listener has ended
// is stopped and reported as none.
[[nodiscard]] std::optional<NativeReceiverStatus> tick_native_receiver(NativeReceiverHandle& handle);

// Withdraws the announcement, stops and joins every thread and releases the
// handle's share of the state. Does nothing on an empty handle.
void stop_native_receiver(NativeReceiverHandle& handle);

// Polls the DNS-SD registration and requests a new one when none is held. Does
// nothing on an empty handle.
void reannounce_receiver_bonjour(NativeReceiverHandle& handle);

// A copy of the Desktop session, token included.
[[nodiscard]] std::expected<pairing::DesktopAuthorization, std::string> running_receiver_desktop_session(
    const NativeReceiverHandle& handle);

// Issues a fresh Desktop session on the running receiver, which ends the earlier
// Desktop token, and keeps it in the handle: "backup space receiver is not
// running", "receiver lock failed", or the session's own failure.
[[nodiscard]] std::expected<pairing::DesktopAuthorization, std::string> authorize_receiver_desktop(
    NativeReceiverHandle& handle);

[[nodiscard]] std::string directory_access_unavailable_error();

// The receiver's log writer: takes the receiver lock, appends the line and drops it
// when the lock is poisoned.
[[nodiscard]] ReceiverLogWriter receiver_state_log_writer(const state::SharedReceiverState& state);

}  // namespace corvanta::native_receiver::runtime
