/*
 * Collects the temporary paths that unverified resources still need, then walks the staging folder
 * depth first and deletes old files outside that set. Errors skip an entry or end the walk of one
 * folder, so a file whose state cannot be read stays.
 */
#include "native_receiver/state/staging_cleanup.h"

#include <sys/stat.h>

#include <chrono>
#include <system_error>

#include "platform/env.h"
#include "platform/text_trim.h"

namespace corvanta::native_receiver::state {
namespace {

std::chrono::system_clock::time_point modification_time(const struct stat& info) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

// A folder that cannot be opened counts as not empty and is therefore kept.
bool is_folder_empty(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  return !ec && it == std::filesystem::directory_iterator();
}

}  // namespace

std::set<std::filesystem::path> collect_unverified_temp_paths(
    const std::map<std::string, NativeResource>& resources) {
  std::set<std::filesystem::path> paths;
  for (const auto& [id, resource] : resources) {
    // Trimming only decides whether the path is blank; the stored text goes in unchanged, to match
    // the paths met on disk.
    if (resource.status != kStatusVerified && !platform::trim_unicode(resource.temp_path).empty()) {
      paths.insert(std::filesystem::path(resource.temp_path));
    }
  }
  return paths;
}

void remove_unreferenced_staging_files(const std::filesystem::path& folder,
                                       const std::set<std::filesystem::path>& referenced,
                                       bool remove_when_empty) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return;
  const auto now = platform::env().system_now();
  for (std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::filesystem::path& path = it->path();
    struct stat info {};
    // lstat describes the link itself, so a link to a folder is skipped here and never reaches the
    // recursion.
    if (::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) continue;
    if (S_ISDIR(info.st_mode)) {
      remove_unreferenced_staging_files(path, referenced, true);
      continue;
    }
    if (referenced.contains(path)) continue;
    // A file dated in the future is young, not old.
    if (now - modification_time(info) > kStagingFileMaxAge) {
      // Reached at an age of 86,401 seconds, but not at exactly 86,400.
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
  }
  // Looked at after the loop, because the deletions and recursions above may have just emptied the
  // folder.
  if (remove_when_empty && is_folder_empty(folder)) {
    std::error_code ignored;
    std::filesystem::remove(folder, ignored);
  }
}

}  // namespace corvanta::native_receiver::state
