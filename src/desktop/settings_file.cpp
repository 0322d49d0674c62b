/*
 * Turns the settings file into a normalised record and a record back into the file. A read goes
 * through load, parse and normalise in that order, and the lookups that are given no settings
 * start from a fresh read that falls back to the defaults. Writing takes no lock itself, so a
 * caller that reads, changes and writes must hold the lock handed out at the end for the whole
 * cycle.
 */
#include "desktop/settings_file.h"

#include <system_error>

#include "desktop/desktop_console.h"
#include "desktop/settings_normalization.h"
#include "native_receiver/state/crash_safe_write.h"
#include "native_receiver/state/file_reader.h"
#include "platform/text_trim.h"

namespace corvanta::desktop {

namespace state = native_receiver::state;

std::expected<DesktopSettings, std::string> read_desktop_settings(const std::filesystem::path& path) {
  auto bytes = state::read_whole_file(path);
  if (!bytes) {
    // A missing file, or a missing folder on its way (ENOTDIR), is a first run.
    platform::IoErrorKind kind = bytes.error().kind;
    if (kind == platform::IoErrorKind::NotFound || kind == platform::IoErrorKind::NotADirectory) {
      return default_desktop_settings();
    }
    return std::unexpected("unable to read desktop settings: " + bytes.error().to_string());
  }
  auto parsed = parse_desktop_settings(*bytes);
  if (!parsed) return std::unexpected("unable to parse desktop settings: " + parsed.error());
  return normalize_desktop_settings(std::move(*parsed));
}

// An error becomes the defaults here, so the result must not be the base of a write; the save
// calls read_desktop_settings directly and stops on its error.
DesktopSettings load_desktop_settings_or_default() {
  auto settings = read_desktop_settings(desktop_settings_path());
  if (settings) return std::move(*settings);
  print_desktop_problem("unable to read desktop settings: " + settings.error());
  return default_desktop_settings();
}

std::filesystem::path effective_backup_root() {
  return effective_backup_root(load_desktop_settings_or_default());
}

std::filesystem::path effective_backup_root(const DesktopSettings& settings) {
  std::string_view root = platform::trim_unicode(settings.backup_root);
  // A root that is filled in but not confirmed falls through to the library default, and so does a
  // confirmed one of blanks only.
  if (settings.backup_root_confirmed && !root.empty()) return std::filesystem::path(std::string(root));
  return default_library_root();
}

std::expected<BackupSpace, std::string> find_backup_space(std::string_view space_id) {
  DesktopSettings settings = load_desktop_settings_or_default();
  std::string_view wanted = platform::trim_unicode(space_id);
  for (const BackupSpace& space : settings.backup_spaces) {
    // Normalisation trimmed the ids of a file that was read, so only the argument needs trimming.
    if (space.id == wanted) return space;
  }
  return std::unexpected(std::string(kBackupSpaceNotConfigured));
}

std::expected<void, std::string> write_desktop_settings(const DesktopSettings& settings) {
  const std::filesystem::path path = desktop_settings_path();
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  // A folder that already exists is no error for create_directories, so only a real failure ends
  // the write.
  if (ec) {
    return std::unexpected("unable to create settings folder: " +
                           platform::io_error_from_errno(ec.value()).to_string());
  }
  // The text is complete before the file is touched, so a record that cannot be serialised leaves
  // the old file in place.
  auto bytes = desktop_settings_to_pretty_json(settings);
  if (!bytes) return std::unexpected("unable to serialize desktop settings: " + bytes.error());
  if (auto written = state::write_file_atomically(path, *bytes); !written) {
    return std::unexpected("unable to write desktop settings: " + written.error().to_string());
  }
  return {};
}

state::Poisonable<std::monostate>& desktop_settings_write_lock() {
  // A function-local static is built once, even with concurrent first calls, so callers share one
  // lock.
  static state::Poisonable<std::monostate> lock;
  return lock;
}

}  // namespace corvanta::desktop
