#include "native_receiver/state/legacy_migration.h"

#include <chrono>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "native_receiver/state/utf8_text.h"
#include "platform/env.h"
#include "platform/folders_below_root.h"

namespace corvanta::native_receiver::state {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxMigratedSuffix = 999;

// lstat: a link is reported as a link, never as what it points to.
fs::file_type entry_type(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type();
}

bool entry_exists(const fs::path& path) {
  fs::file_type type = entry_type(path);
  return type != fs::file_type::not_found && type != fs::file_type::none;
}

}  // namespace

std::optional<fs::path> unique_migration_target(const fs::path& target, const fs::path& name) {
  fs::path own = target / name;
  if (!entry_exists(own)) return own;
  const std::string stem_bytes = name.stem().native();
  std::string stem = !stem_bytes.empty() && is_valid_utf8(stem_bytes) ? stem_bytes : "item";
  std::string extension;
  const std::string extension_bytes = name.extension().native();  // ".jpg", "." or ""
  if (extension_bytes.size() > 1 && is_valid_utf8(extension_bytes)) extension = extension_bytes;
  for (int n = 1; n <= kMaxMigratedSuffix; ++n) {
    fs::path candidate = target / fmt::format("{}-migrated-{}{}", stem, n, extension);
    if (!entry_exists(candidate)) return candidate;
  }
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                     platform::env().system_now().time_since_epoch())
                     .count();
  fs::path last_resort = target / fmt::format("{}-migrated-{}", stem, seconds < 0 ? 0 : seconds);
  if (entry_exists(last_resort)) return std::nullopt;
  return last_resort;
}

void move_entry_noreplace(const fs::path& backup_root, const fs::path& entry, const fs::path& destination) {
  fs::file_type type = entry_type(entry);
  if (type != fs::file_type::directory && type != fs::file_type::regular) return;  // links and others stay
  auto renamed = platform::env().rename_noreplace(entry, destination);
  if (renamed) return;
  // Something appeared at the destination meanwhile: leave the entry where it is.
  if (renamed.error().kind == platform::IoErrorKind::AlreadyExists) return;

  std::error_code ec;
  if (type == fs::file_type::directory) {
    // Never merge into a folder found there; folders are made only below the root.
    if (entry_exists(destination)) return;
    if (!platform::create_folders_below_root(backup_root, destination)) return;
    merge_directory_into(backup_root, entry, destination);
    fs::remove(entry, ec);  // only succeeds once the folder is empty
  } else {
    // copy_options::none creates the copy exclusively (O_EXCL), so nothing is overwritten.
    if (fs::copy_file(entry, destination, fs::copy_options::none, ec) && !ec) fs::remove(entry, ec);
  }
}

void merge_entry_into(const fs::path& backup_root, const fs::path& entry, const fs::path& target) {
  fs::path name = entry.filename();
  if (name.empty()) return;
  std::optional<fs::path> destination = unique_migration_target(target, name);
  if (destination) move_entry_noreplace(backup_root, entry, *destination);
}

void merge_directory_into(const fs::path& backup_root, const fs::path& source,
                          const fs::path& target) {
  // The listing is taken first so that moving entries cannot disturb it.
  std::vector<fs::path> entries;
  std::error_code ec;
  fs::directory_iterator it(source, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  for (const fs::path& entry : entries) merge_entry_into(backup_root, entry, target);
}

void migrate_legacy_metadata_folder(const fs::path& backup_root, std::string_view legacy_name,
                                    std::string_view first, std::string_view second) {
  fs::path legacy = backup_root / legacy_name;
  if (entry_type(legacy) != fs::file_type::directory) return;
  fs::path destination = backup_root / first / second;
  if (!platform::create_folders_below_root(backup_root, destination)) return;
  merge_directory_into(backup_root, legacy, destination);
  std::error_code ec;
  fs::remove(legacy, ec);
}

}  // namespace corvanta::native_receiver::state
