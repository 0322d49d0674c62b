// The desktop settings record, its place on disk and its JSON forms. The
// defaults written beside the fields are the values of a missing key; the default
// record differs only in `backup_root` (default_desktop_settings).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/backup_space.h"
#include "native_receiver/state/json_record.h"

namespace corvanta::desktop {

struct DesktopSettings {
  std::string backup_root;
  bool backup_root_confirmed = false;
  std::vector<BackupSpace> backup_spaces;
  bool launch_at_login = true;
  bool launch_at_login_configured = false;
  bool start_receiver_on_open = true;
  bool keep_receiver_available_from_tray = true;  // fixed by normalisation
  bool warn_before_sleep_interrupts = true;
  bool show_platform_permission_hints = true;  // fixed
  std::uint8_t transfer_parallelism = 6;       // fixed
  std::string retry_policy = "balanced";       // fixed
  std::string bandwidth_policy = "auto";       // fixed
  std::string archive_rule = "yyyy-mm";
  bool hide_corvanta_metadata = true;         // fixed
  std::uint32_t diagnostics_retention_days = 1;  // fixed

  bool operator==(const DesktopSettings&) const = default;
};

// The Pictures folder (platform/known_folders.h) joined with "Corvanta Library";
// home is $HOME, else the password database's, else ".". Read afresh each call.
std::filesystem::path default_library_root();

// default_library_root() / "settings" / "desktop-settings.json".
std::filesystem::path desktop_settings_path();

// The record a missing file stands for: the field defaults, with `backup_root`
// the library root as text (invalid UTF-8 becomes U+FFFD).
DesktopSettings default_desktop_settings();

// The strict reader: object, or array of at most 15 elements; unknown keys skipped;
// a repeated key, null, a wrong type, a number out of range or with a fraction
// fail. The error is the reader's description (the caller adds its prefix).
[[nodiscard]] std::expected<DesktopSettings, std::string> deserialize_desktop_settings(
    native_receiver::state::JsonReader& reader);
// The same for a whole text, with nothing but whitespace after the document.
[[nodiscard]] std::expected<DesktopSettings, std::string> parse_desktop_settings(std::string_view text);

// The compact form the commands reply with: table order, no whitespace.
[[nodiscard]] std::expected<std::string, std::string> desktop_settings_to_json(const DesktopSettings& settings);
// The file's pretty form (json_layout.h).
[[nodiscard]] std::expected<std::string, std::string> desktop_settings_to_pretty_json(
    const DesktopSettings& settings);

}  // namespace corvanta::desktop
