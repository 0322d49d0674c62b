/*
 * Walks a folder tree depth first through descriptors instead of full paths. The public function
 * opens the top folder and decides which open failures mean there is nothing to walk; the
 * recursive helper lists one folder, descends into its sub-folders and hands the other entries to
 * the visitor. An error from any level ends the whole walk.
 */
#include "diagnostics/folder_walk.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/env.h"
#include "platform/io_error.h"

namespace corvanta::diagnostics {
namespace {

namespace fs = std::filesystem;

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::unexpected<std::string> walk_error(std::string_view text, int code) {
  return std::unexpected(std::string(text) + ": " + platform::io_error_from_errno(code).message);
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Takes ownership of `folder_fd`.
std::expected<void, std::string> walk_open_folder(platform::UniqueFd folder_fd, const fs::path& path,
                                                  const FolderWalkTexts& texts,
                                                  const FolderWalkVisit& visit) {
  // fdopendir takes its own descriptor; the original stays for the *at calls.
  const int listing_fd = ::fcntl(folder_fd.get(), F_DUPFD_CLOEXEC, 0);
  if (listing_fd < 0) return walk_error(texts.list, errno);
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(listing_fd));
  // On success the DIR owns listing_fd and closes it; on failure it is still ours to close, and
  // errno is saved first because close may change it.
  if (!dir) {
    const int code = errno;
    ::close(listing_fd);
    return walk_error(texts.list, code);
  }
  while (true) {
    // readdir returns null both at the end and on an error, so only an errno cleared beforehand
    // tells them apart.
    errno = 0;
    const struct dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return walk_error(texts.entry, errno);
      return {};
    }
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    struct stat info {};
    if (::fstatat(folder_fd.get(), name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      return walk_error(texts.metadata, errno);
    }
    if (S_ISLNK(info.st_mode)) continue;
    const fs::path entry_path = path / name;
    if (S_ISDIR(info.st_mode)) {
      platform::UniqueFd child(::openat(folder_fd.get(), name, kFolderFlags));
      if (!child.valid()) {
        if (errno == ELOOP || errno == ENOTDIR) continue;  // became a link meanwhile
        return walk_error(texts.list, errno);
      }
      // The parent's listing and descriptor stay open during the descent, so each level of nesting
      // holds two descriptors.
      if (auto walked = walk_open_folder(std::move(child), entry_path, texts, visit); !walked) {
        return walked;
      }
      continue;
    }
    if (auto visited = visit(folder_fd.get(), name, entry_path, info); !visited) return visited;
  }
}

}  // namespace

std::expected<void, std::string> walk_folder_without_links(const fs::path& folder,
                                                           const FolderWalkTexts& texts,
                                                           const FolderWalkVisit& visit) {
  platform::UniqueFd folder_fd(::open(folder.c_str(), kFolderFlags));
  if (!folder_fd.valid()) {
    // A missing folder holds nothing, and a folder that is a link is not walked.
    const int code = errno;
    if (code == ENOENT || code == ELOOP) return {};
    // A link opened with O_DIRECTORY can fail with ENOTDIR, just as a plain file does. lstat
    // separates them: the link ends in success, the plain file in an error.
    struct stat info {};
    if (code == ENOTDIR && ::lstat(folder.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) return {};
    return walk_error(texts.list, code);
  }
  return walk_open_folder(std::move(folder_fd), folder, texts, visit);
}

}  // namespace corvanta::diagnostics
