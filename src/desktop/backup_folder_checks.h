// The checks that a backup folder is there and writable, run before a receiver
// starts, before logs and exports touch a space, and by the receiver's own
// handlers before they create a folder. The checks take no lock.
//
// A space is available when its path is a directory and it records no volume
// identity, or the recorded one is the identity of the folder's volume now: the
// mount point of an unplugged drive is an ordinary folder on the system disk.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/backup_space.h"
#include "desktop/desktop_settings.h"
#include "native_receiver/api/api_error.h"
#include "platform/env.h"

namespace corvanta::desktop {

inline constexpr std::string_view kBackupDirectoryRequired = "backup directory is required";
inline constexpr std::string_view kBackupDirectoryMissing =
    "The backup folder is unavailable. Connect the drive or choose an existing folder.";
// The availability text is state::kBackupFolderUnavailable (backup_layout.h).

// The trimmed path is a directory in which a probe ".corvanta_write_test.{pid}.{n}"
// can be created exclusively (never through a link planted at its name), written
// ("corvanta") and removed: "backup directory is required", the "Connect the
// drive" text, "backup directory is not writable: {error}", "unable to clean up
// backup directory test file: {error}". A failure leaves no probe behind unless
// removing it failed too. Safe from any number of threads at once.
[[nodiscard]] std::expected<void, std::string> validate_backup_directory(std::string_view path);

// Whether `path` is a directory on the volume `recorded` (when one is recorded).
bool backup_folder_is_available(const std::filesystem::path& path,
                                const std::optional<platform::VolumeIdentity>& recorded);

// The space's folder by the availability rule; else the availability text.
[[nodiscard]] std::expected<void, std::string> check_backup_space_available(const BackupSpace& space);

// The first space by that rule; without spaces, only a confirmed backup_root that
// is not a directory fails.
[[nodiscard]] std::expected<void, std::string> check_primary_backup_folder_available(
    const DesktopSettings& settings);

// The receiver side: 503 `backup_storage_unavailable` with the availability text.
[[nodiscard]] std::expected<void, native_receiver::api::ApiError> check_backup_storage_available(
    const std::filesystem::path& path, const std::optional<platform::VolumeIdentity>& recorded);

}  // namespace corvanta::desktop
