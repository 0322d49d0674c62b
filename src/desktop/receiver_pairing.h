// What the desktop does for pairing on the receivers it runs: the checked
// pairing metadata behind the QR code, a fresh pairing code for a space, and the
// space's pairing invitation (only one space invites at a time).
//
// Lock order: the sessions lock, then a receiver's own lock; the single-folder
// receiver's lock only after the sessions lock is released. No lock is held
// while a request is in flight.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "desktop/backup_space_receiver_sessions.h"
#include "desktop/desktop_states.h"
#include "native_receiver/pairing/receiver_pairing_metadata.h"
#include "native_receiver/runtime/receiver_handle.h"

namespace corvanta::desktop {

inline constexpr std::string_view kNoLocalPairingSession =
    "desktop UI has no local receiver session for the requested pairing URL";
inline constexpr std::string_view kBackupSpaceIdRequired = "backup space id is required";
inline constexpr std::string_view kPairingRefreshedLogLine = "pairing credentials refreshed from Corvanta Desktop";

// One authorized GET of `path` at a receiver's loopback control URL, reply body
// as text (receiver_client.h's get_control_listener_body; tests wrap it).
using ControlListenerGet =
    std::function<std::expected<std::string, std::string>(std::string_view control_url, std::string_view path,
                                                         std::string_view token)>;

// The running receiver (space receivers first, then the single-folder one) whose
// public URL equals the validated `base_url` byte for byte; then one GET of
// "/api/v1/pairing" as its Desktop session, sent only to that receiver's own
// control URL, read and checked. Nothing is sent without a match.
[[nodiscard]] std::expected<native_receiver::pairing::ReceiverPairingMetadata, std::string>
receiver_pairing_metadata(std::string_view base_url, BackupSpaceReceiverSessions& sessions,
                          SingleFolderReceiver& receiver, const ControlListenerGet& get);
[[nodiscard]] std::expected<native_receiver::pairing::ReceiverPairingMetadata, std::string>
receiver_pairing_metadata(std::string_view base_url, BackupSpaceReceiverSessions& sessions,
                          SingleFolderReceiver& receiver);

// A new code on the running receiver of the slot: re-announced, the code drawn
// (its failure leaves pairing locked without code), the rebind to the one phone
// when there is exactly one, an open invitation moved to the new expiry, the log
// line; the pairing status as the Desktop session sees it.
[[nodiscard]] std::expected<nlohmann::json, std::string> refresh_receiver_pairing_code(
    native_receiver::runtime::NativeReceiverHandle& slot);

// refresh_receiver_pairing_code on the space of the trimmed id, read and checked.
[[nodiscard]] std::expected<native_receiver::pairing::ReceiverPairingMetadata, std::string>
refresh_backup_space_pairing(std::string_view space_id, BackupSpaceReceiverSessions& sessions);

// Opens (re-announcing first; the Desktop view of the status) or closes (nothing)
// the invitation of the slot's receiver. Closing an empty slot is no failure.
[[nodiscard]] std::expected<std::optional<nlohmann::json>, std::string> set_receiver_pairing_invitation(
    native_receiver::runtime::NativeReceiverHandle& slot, bool active);

// Opening first closes every other space's invitation; the id is exact. Closing
// gives none, opening the checked metadata.
[[nodiscard]] std::expected<std::optional<native_receiver::pairing::ReceiverPairingMetadata>, std::string>
set_backup_space_pairing_invitation(std::string_view space_id, bool active, BackupSpaceReceiverSessions& sessions);

}  // namespace corvanta::desktop
