// The single-folder receiver of the confirmed backup root (space id
// "legacy-default"), the explicit authorization of a backup space's receiver, and
// the reset when the backup folder changes.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "desktop/desktop_states.h"
#include "native_receiver/pairing/desktop_session.h"
#include "native_receiver/runtime/receiver_status.h"

namespace corvanta::desktop {

inline constexpr std::string_view kLegacyDefaultSpaceId = "legacy-default";

// Starts or reuses the receiver of the confirmed root, registers its alias and
// records the Desktop session (not forced). Needs states.single_folder and
// states.session.
[[nodiscard]] std::expected<native_receiver::runtime::NativeReceiverStatus, std::string> ensure_local_receiver(
    std::string_view backup_root, bool directory_opened, SingleFolderReceiver& receiver, ReceiverSession& session,
    const platform::LocalAddressSource& local_address);

// Issues a fresh Desktop token on the space's running receiver and switches the
// Desktop session to it; the reply's base_url is the validated URL, never the token.
[[nodiscard]] std::expected<native_receiver::pairing::DesktopAuthorization, std::string>
authorize_desktop_session_for_space(std::string_view space_id, BackupSpaceReceiverSessions& sessions,
                                    ReceiverSession& session);

// Stops the single-folder receiver and clears every field of the Desktop session.
[[nodiscard]] std::expected<void, std::string> reset_receiver_for_backup_directory_change(
    SingleFolderReceiver& receiver, ReceiverSession& session);

}  // namespace corvanta::desktop
