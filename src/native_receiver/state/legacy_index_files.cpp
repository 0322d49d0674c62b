/*
 * Finds and removes the older JSON index files of a backup root, with both operations working from
 * one list of two candidate paths.
 */
#include "native_receiver/state/legacy_index_files.h"

#include <fmt/format.h>

#include <array>
#include <system_error>

#include "native_receiver/state/backup_layout.h"
#include "platform/io_error.h"

namespace corvanta::native_receiver::state {
namespace {

// The order sets precedence: the search returns the file under metadata_dir when both exist.
std::array<std::filesystem::path, 2> legacy_index_paths(const std::filesystem::path& backup_root) {
  return {metadata_dir(backup_root) / kLegacyIndexFileName, backup_root / kOlderLegacyIndexFileName};
}

// symlink_status does not follow links, so a link is neither found nor removed, even when it leads
// to a regular file.
bool is_regular_file_not_link(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::regular &&
         !ec;
}

}  // namespace

std::optional<std::filesystem::path> find_legacy_receiver_index_file(
    const std::filesystem::path& backup_root) {
  for (const auto& path : legacy_index_paths(backup_root)) {
    if (is_regular_file_not_link(path)) return path;
  }
  return std::nullopt;
}

std::expected<void, std::string> remove_legacy_receiver_index_files(
    const std::filesystem::path& backup_root) {
  for (const auto& path : legacy_index_paths(backup_root)) {
    if (!is_regular_file_not_link(path)) continue;
    std::error_code ec;
    std::filesystem::remove(path, ec);
    // A file that vanished after the check counts as removed. Any other error ends the loop,
    // leaving later paths untouched.
    if (ec && ec != std::errc::no_such_file_or_directory) {
      return std::unexpected(
          fmt::format("receiver index migration committed but legacy index cleanup failed at {}: {}",
                      path.string(), platform::io_error_from_errno(ec.value()).message));
    }
  }
  return {};
}

}  // namespace corvanta::native_receiver::state
