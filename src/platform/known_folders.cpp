/*
 * Works out the home folder from the environment or the password database, and the pictures folder
 * from the desktop's user-dirs.dirs file. pictures_folder loads that file and leaves its
 * interpretation to pictures_dir_from_user_dirs; no usable answer there means "Pictures" under the
 * home given. Nothing here checks that a resulting folder exists.
 */
#include "platform/known_folders.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <cerrno>
#include <pwd.h>
#include <unistd.h>

namespace corvanta::platform {
namespace {

// The "=" is part of the key, so a line with a blank before it does not match, just as a shell
// would not see an assignment.
constexpr std::string_view kPicturesKey = "XDG_PICTURES_DIR=";
constexpr std::string_view kHomeVariable = "$HOME";

// The value between double quotes, with the shell's backslash escapes undone.
std::optional<std::string> quoted_value(std::string_view text) {
  // An unquoted value is refused. Text after the closing quote is ignored, and a missing closing
  // quote gives nothing.
  if (text.size() < 2 || text.front() != '"') return std::nullopt;
  std::string value;
  for (std::size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') return value;
    // The escaped character is taken literally, so \" does not end the value.
    if (c == '\\' && i + 1 < text.size()) c = text[++i];
    value += c;
  }
  return std::nullopt;
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

}  // namespace

// Unset, empty and relative values all count as absent.
std::optional<std::filesystem::path> absolute_env_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> home_folder() {
  if (auto home = absolute_env_path("HOME")) return home;
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no suggestion.
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  passwd entry{};
  passwd* result = nullptr;
  while (true) {
    int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result);
    // ERANGE means the entry did not fit. Doubling stops once the buffer reaches 1 MiB: from 16384
    // that is six doublings, and a further ERANGE gives nothing.
    if (rc == ERANGE && buffer.size() < (1U << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // A missing user is reported as rc 0 with a null result, so both need checking.
    if (rc == 0 && result != nullptr && result->pw_dir != nullptr && result->pw_dir[0] == '/') {
      return std::filesystem::path(result->pw_dir);
    }
    return std::nullopt;
  }
}

std::optional<std::filesystem::path> pictures_dir_from_user_dirs(std::string_view text,
                                                                 const std::filesystem::path& home) {
  std::optional<std::string> found;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    std::string_view view = trim_blanks(line);
    if (!view.starts_with(kPicturesKey)) continue;
    // A later malformed line also clears an earlier good value.
    found = quoted_value(trim_blanks(view.substr(kPicturesKey.size())));  // the last line wins, as in a shell
  }
  if (!found) return std::nullopt;
  std::string value = *found;
  // Expands only a whole $HOME: with home /home/u, "$HOME/Pics" becomes "/home/u/Pics", while
  // "$HOMES/Pics" stays as it is and fails the absolute path test below.
  if (value.starts_with(kHomeVariable) &&
      (value.size() == kHomeVariable.size() || value[kHomeVariable.size()] == '/')) {
    value = home.native() + value.substr(kHomeVariable.size());
  }
  if (value.empty() || value.front() != '/') return std::nullopt;
  std::filesystem::path folder = std::filesystem::path(value).lexically_normal();
  // By the xdg-user-dirs convention, a folder set to the home itself is disabled. Normalizing
  // keeps a trailing slash, so "/home/u" and "/home/u/" are compared separately.
  if (folder == home.lexically_normal() || folder == (home / "").lexically_normal()) return std::nullopt;
  return std::filesystem::path(value);
}

std::filesystem::path pictures_folder(const std::filesystem::path& home) {
  std::filesystem::path config = absolute_env_path("XDG_CONFIG_HOME").value_or(home / ".config");
  std::ifstream file(config / "user-dirs.dirs", std::ios::binary);
  // A missing or unreadable file is no error; the default below applies.
  if (file) {
    std::ostringstream text;
    text << file.rdbuf();
    if (auto folder = pictures_dir_from_user_dirs(text.str(), home)) return *folder;
  }
  return home / "Pictures";
}

}  // namespace corvanta::platform
