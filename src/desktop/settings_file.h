// Reading and writing desktop-settings.json. Nothing is cached: every call reads
// the file and the environment afresh, so a write is seen by the next read
// anywhere. Reads take no lock and see the old or the new file, because writes
// replace it atomically; read-modify-write cycles hold desktop_settings_write_lock.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "desktop/backup_space.h"
#include "desktop/desktop_settings.h"
#include "native_receiver/state/poisonable_mutex.h"

namespace corvanta::desktop {

inline constexpr std::string_view kBackupSpaceNotConfigured = "backup space is not configured";
inline constexpr std::string_view kDesktopSettingsWriteLockFailed = "desktop settings write lock failed";

// The normalised settings of the file at `path` (never written back). A missing
// file or folder gives default_desktop_settings() as it is; other failures are
// "unable to read desktop settings: {error}" and "unable to parse desktop
// settings: {description}".
[[nodiscard]] std::expected<DesktopSettings, std::string> read_desktop_settings(
    const std::filesystem::path& path);

// read_desktop_settings(desktop_settings_path()); on an error prints
// "[Corvanta Desktop] unable to read desktop settings: {error}" and returns the
// defaults. Never fails and never touches the file.
DesktopSettings load_desktop_settings_or_default();

// The confirmed, trimmed backup root of the loaded settings, else default_library_root().
std::filesystem::path effective_backup_root();
// The same of settings already read, so one read serves a whole operation.
std::filesystem::path effective_backup_root(const DesktopSettings& settings);

// A copy of the first configured space whose id equals the trimmed argument
// exactly; else "backup space is not configured".
[[nodiscard]] std::expected<BackupSpace, std::string> find_backup_space(std::string_view space_id);

// Writes the record as it is (callers normalise first) in the pretty form through
// the atomic file write, creating the settings folder: "unable to create settings
// folder: {error}", "unable to serialize desktop settings: {error}", "unable to
// write desktop settings: {error}" (the previous file then stays whole).
[[nodiscard]] std::expected<void, std::string> write_desktop_settings(const DesktopSettings& settings);

// The one process-wide lock of settings read-modify-write cycles. A holder that
// finds it poisoned changes nothing and fails ("desktop settings write lock failed").
native_receiver::state::Poisonable<std::monostate>& desktop_settings_write_lock();

}  // namespace corvanta::desktop
