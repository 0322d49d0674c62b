/*
 * Reads and changes the launch-at-login state kept in desktop entry files. Reading takes the
 * user's entry if there is one, else the first one found in the system folders, and evaluates its
 * keys. Enabling writes a user entry; disabling removes it, or writes a hidden one when a system
 * entry would otherwise take effect. Only the user folder is ever written, and file errors are
 * returned as text instead of counting as "disabled".
 */
#include "desktop_lifecycle/xdg_autostart.h"

#include <array>
#include <memory>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <glib.h>

#include "desktop_lifecycle/desktop_entry_exec.h"
#include "native_receiver/state/crash_safe_write.h"
#include "platform/known_folders.h"

namespace corvanta::desktop_lifecycle {
namespace {

constexpr const char* kGroup = "Desktop Entry";

struct KeyFileDeleter {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
// unique_ptr skips its deleter for null, so a call that set no error frees nothing.
struct ErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileDeleter>;
using Error = std::unique_ptr<GError, ErrorDeleter>;

// Exists (true), missing (false), or the error of a folder or file that cannot be examined.
std::expected<bool, std::string> entry_exists(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // Must come before the check of `ec`, which may also be set for a missing file. The status
  // follows links, so a link to a missing target counts as missing.
  if (status.type() == std::filesystem::file_type::not_found) return false;
  if (ec) return std::unexpected(fmt::format("unable to examine {}: {}", path.string(), ec.message()));
  return true;
}

// A boolean key: its value, nothing when absent, an error when it is not a boolean.
std::expected<std::optional<bool>, std::string> boolean_key(GKeyFile* file, const char* key,
                                                           const std::filesystem::path& path) {
  if (!g_key_file_has_key(file, kGroup, key, nullptr)) return std::nullopt;
  GError* raw = nullptr;
  // GLib returns FALSE both for a false value and for a failed parse; only the error tells them
  // apart.
  const gboolean value = g_key_file_get_boolean(file, kGroup, key, &raw);
  Error error(raw);
  if (error) return std::unexpected(fmt::format("unable to parse {}: {}", path.string(), error->message));
  return value != FALSE;
}

// A file that cannot be loaded, lacks the group or holds a malformed boolean is an error, so the
// caller never mistakes a damaged entry for a disabled one.
std::expected<bool, std::string> entry_enabled(const std::filesystem::path& path) {
  KeyFile file(g_key_file_new());
  GError* raw = nullptr;
  const gboolean loaded = g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_NONE, &raw);
  Error error(raw);
  if (!loaded) return std::unexpected(fmt::format("unable to read {}: {}", path.string(), error ? error->message : "unknown error"));
  if (!g_key_file_has_group(file.get(), kGroup)) {
    return std::unexpected(fmt::format("unable to parse {}: no [{}] group", path.string(), kGroup));
  }
  auto hidden = boolean_key(file.get(), "Hidden", path);
  if (!hidden) return std::unexpected(std::move(hidden.error()));
  auto switched_on = boolean_key(file.get(), "X-GNOME-Autostart-enabled", path);
  if (!switched_on) return std::unexpected(std::move(switched_on.error()));
  // Either key alone can switch the entry off. With both absent this is !false && true, so
  // enabled; Hidden=true gives false whatever the other key says.
  return !hidden->value_or(false) && switched_on->value_or(true);
}

}  // namespace

AutostartFolders autostart_folders_from_environment() {
  AutostartFolders folders;
  if (auto config = platform::absolute_env_path("XDG_CONFIG_HOME")) {
    folders.user = *config / "autostart";
  } else if (auto home = platform::home_folder()) {
    folders.user = *home / ".config" / "autostart";
  }
  if (const char* dirs = std::getenv("XDG_CONFIG_DIRS"); dirs != nullptr) {
    std::string_view rest(dirs);
    while (!rest.empty()) {
      // For "/a:rel:/b" the pieces are "/a", "rel" and "/b"; the relative one is dropped and the
      // order kept, since earlier folders win. Without a colon, npos makes substr take the whole
      // rest.
      const std::size_t colon = rest.find(':');
      const std::string_view item = rest.substr(0, colon);
      if (!item.empty() && item.front() == '/') folders.system.push_back(std::filesystem::path(item) / "autostart");
      rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    }
  }
  // Also applies when the variable is set but holds no absolute path.
  if (folders.system.empty()) folders.system.push_back("/etc/xdg/autostart");
  return folders;
}

// Both variants share everything but the last key, so a hidden entry still names the program. The
// executable and its argument go through the Exec encoder, whose error is passed on unchanged.
std::expected<std::string, std::string> autostart_entry_text(const std::filesystem::path& executable,
                                                             bool hidden) {
  const std::array<std::string, 2> arguments{executable.string(), "--background"};
  auto exec = desktop_entry_exec_value(arguments);
  if (!exec) return std::unexpected(std::move(exec.error()));
  return fmt::format(
      "[Desktop Entry]\nType=Application\nName=Corvanta Desktop\nExec={}\nTerminal=false\n{}\n", *exec,
      hidden ? "Hidden=true" : "X-GNOME-Autostart-enabled=true");
}

XdgAutostartService::XdgAutostartService(std::filesystem::path executable, AutostartFolders folders)
    : executable_(std::move(executable)), folders_(std::move(folders)) {}

// The first entry that exists decides alone: a disabled or unreadable user entry ends the search,
// and no system entry is consulted after it.
std::expected<bool, std::string> XdgAutostartService::is_enabled() {
  if (!folders_.user.empty()) {
    const auto own = folders_.user / kAutostartEntryName;
    auto exists = entry_exists(own);
    if (!exists) return std::unexpected(std::move(exists.error()));
    if (*exists) return entry_enabled(own);
  }
  for (const auto& folder : folders_.system) {
    const auto entry = folder / kAutostartEntryName;
    auto exists = entry_exists(entry);
    if (!exists) return std::unexpected(std::move(exists.error()));
    if (*exists) return entry_enabled(entry);
  }
  return false;
}

// The text is built before any folder is created, so a path that cannot be encoded leaves the disk
// untouched. An existing user entry is replaced as a whole, including keys added by hand.
std::expected<void, std::string> XdgAutostartService::write_entry(bool hidden) {
  if (folders_.user.empty()) return std::unexpected("no home folder for the autostart entry");
  auto text = autostart_entry_text(executable_, hidden);
  if (!text) return std::unexpected(std::move(text.error()));
  std::error_code ec;
  std::filesystem::create_directories(folders_.user, ec);
  if (ec) return std::unexpected(fmt::format("unable to create {}: {}", folders_.user.string(), ec.message()));
  auto written = native_receiver::state::write_file_atomically(folders_.user / kAutostartEntryName, *text, 0644);
  if (!written) return std::unexpected(written.error().to_string());
  return {};
}

std::expected<void, std::string> XdgAutostartService::enable() { return write_entry(false); }

// Looks at the system folders first, because they decide between hiding and removing. If any of
// them cannot be examined, the user's entry stays as it was.
std::expected<void, std::string> XdgAutostartService::disable() {
  for (const auto& folder : folders_.system) {
    auto exists = entry_exists(folder / kAutostartEntryName);
    if (!exists) return std::unexpected(std::move(exists.error()));
    // Removing ours would let the system's entry start the program: hide it instead.
    if (*exists) return write_entry(true);
  }
  // With an empty folder the path below would be just the file name, and the removal would act on
  // the working directory.
  if (folders_.user.empty()) return std::unexpected("no home folder for the autostart entry");
  std::error_code ec;
  // Removing a missing file sets no error, so disabling twice succeeds.
  std::filesystem::remove(folders_.user / kAutostartEntryName, ec);
  if (ec) return std::unexpected(fmt::format("unable to remove the autostart entry: {}", ec.message()));
  return {};
}

}  // namespace corvanta::desktop_lifecycle
