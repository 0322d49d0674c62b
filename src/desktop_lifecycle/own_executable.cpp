/*
 * Reads the path of the running program from /proc/self/exe and passes it on only when it is
 * absolute, not marked as deleted and outside the build tree.
 */
#include "desktop_lifecycle/own_executable.h"

#include <algorithm>
#include <string>

#include <unistd.h>

namespace corvanta::desktop_lifecycle {
namespace {

// Linux appends this to the link target once the running file has been unlinked.
constexpr std::string_view kDeletedSuffix = " (deleted)";

// Compares whole path components, not characters: /a/build2/x is not inside /a/build, while
// /a/build/x and /a/build itself are. The test is lexical and resolves no symbolic links.
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const std::filesystem::path p = path.lexically_normal();
  std::filesystem::path f = folder.lexically_normal();
  // An empty folder has no components to mismatch and would otherwise contain every path.
  if (f.empty()) return false;
  if (!f.has_filename()) f = f.parent_path();  // "/a/b/" compares as "/a/b"
  auto [folder_end, path_end] = std::mismatch(f.begin(), f.end(), p.begin(), p.end());
  return folder_end == f.end();
}

}  // namespace

std::optional<std::filesystem::path> applicable_executable(std::string_view link_target,
                                                           const std::filesystem::path& build_tree) {
  if (link_target.empty() || link_target.front() != '/') return std::nullopt;
  if (link_target.ends_with(kDeletedSuffix)) return std::nullopt;
  std::filesystem::path path{std::string(link_target)};
  if (lies_inside(path, build_tree)) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> own_executable_path() {
  std::string buffer(4096, '\0');
  while (true) {
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    // readlink neither terminates nor reports a cut, so only a result shorter than the buffer is
    // known to be whole: exactly 4096 bytes leads to another read with 8192.
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      break;
    }
    buffer.resize(buffer.size() * 2);  // possibly cut short: read again with more room
  }
  return applicable_executable(buffer, std::filesystem::path(CORVANTA_BUILD_TREE));
}

}  // namespace corvanta::desktop_lifecycle
