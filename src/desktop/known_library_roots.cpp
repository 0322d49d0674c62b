/*
 * Decides which library folder, if any, holds a path, and adds newly reported libraries to the
 * roots it searches. A lookup canonicalises the path, lets an unavailable backup space veto it,
 * then tries the effective backup root and last the roots kept in the session. A root reported by
 * a summary must pass the folder checks here before it joins that list, because each entry widens
 * what later lookups accept.
 */
#include "desktop/known_library_roots.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <system_error>

#include "desktop/backup_folder_checks.h"
#include "desktop/settings_file.h"
#include "platform/http_text.h"
#include "platform/text_trim.h"

namespace corvanta::desktop {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> canonical_or_none(const fs::path& path) {
  std::error_code error;
  fs::path canonical = fs::canonical(path, error);
  if (error) return std::nullopt;
  return canonical;
}

// The folder name with only its ASCII letters and digits, lower-cased; a name
// that is not valid UTF-8 counts as empty.
std::string normalized_folder_name(const fs::path& folder) {
  const std::string name = folder.filename().string();
  std::string out;
  if (!platform::is_valid_utf8(name)) return out;
  for (char c : name) {
    // The second test drops bytes of multi-byte characters even in a locale whose isalnum accepts
    // them.
    if (std::isalnum(static_cast<unsigned char>(c)) != 0 && static_cast<unsigned char>(c) < 0x80) {
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return out;
}

// "Corvanta Photo-Library" reduces to "corvantaphotolibrary" and passes if the index file is
// there; the name alone is not enough.
bool reads_as_corvanta_library(const fs::path& folder) {
  const std::string name = normalized_folder_name(folder);
  std::error_code error;
  return name.size() >= 8 && name.starts_with("corvanta") && name.find("library") != std::string::npos &&
         fs::is_regular_file(folder / "corvanta_index.sqlite3", error);
}

}  // namespace

bool path_is_inside(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    // When the path runs out first, the root is the deeper of the two and cannot hold it.
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

std::optional<fs::path> find_known_library_root(const fs::path& path, ReceiverSession& session) {
  const auto target = canonical_or_none(path);
  if (!target) return std::nullopt;

  const DesktopSettings settings = load_desktop_settings_or_default();
  for (const BackupSpace& space : settings.backup_spaces) {
    const auto folder = canonical_or_none(space.path);
    if (!folder || !path_is_inside(*target, *folder)) continue;
    // The veto runs over the configured spaces before any root is tried, so it also wins over a
    // known root that contains the space. Lying in an available space grants nothing by itself;
    // the path still needs a root below.
    if (!check_backup_space_available(space)) return std::nullopt;
  }
  if (const auto root = canonical_or_none(effective_backup_root(settings)); root && path_is_inside(*target, *root)) {
    return root;
  }

  auto fields = session.fields.lock();
  if (!fields) return std::nullopt;
  for (const fs::path& stored : (*fields)->known_library_roots) {
    fs::path root = canonical_or_none(stored).value_or(stored);
    if (path_is_inside(*target, root)) return root;
  }
  return std::nullopt;
}

bool is_inside_known_library(const fs::path& path, ReceiverSession& session) {
  return find_known_library_root(path, session).has_value();
}

void remember_reported_library_root(ReceiverSession& session, const nlohmann::json& summary) {
  if (!summary.is_object()) return;
  const auto it = summary.find("backup_root");
  if (it == summary.end() || !it->is_string()) return;
  const std::string_view reported = platform::trim_unicode(it->get_ref<const std::string&>());
  if (reported.empty()) return;
  const auto folder = canonical_or_none(fs::path(reported));
  std::error_code error;
  // A canonical path may also name a regular file, hence the separate folder check.
  if (!folder || !fs::is_directory(*folder, error)) return;

  const auto effective = canonical_or_none(effective_backup_root());
  // The effective backup root is accepted whatever its name; other folders need both the name and
  // the index file.
  if (!(effective && *effective == *folder) && !reads_as_corvanta_library(*folder)) return;
  remember_library_root(session, *folder);
}

}  // namespace corvanta::desktop
