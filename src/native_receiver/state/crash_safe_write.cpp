/*
 * Replaces files so that readers see the old or the new content, and puts metadata files back to a
 * saved state. Writers fill a temporary file in the target's folder, sync it, close it and only
 * then rename it over the target. write_file_atomically uses a unique temporary name and syncs the
 * folder too, while write_file_via_tmp uses a fixed name and stops at the rename.
 * read_optional_file and restore_metadata_file form a pair: what the first returns is what the
 * second takes as saved.
 */
#include "native_receiver/state/crash_safe_write.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <span>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "native_receiver/state/file_reader.h"
#include "native_receiver/state/path_text.h"
#include "platform/env.h"
#include "platform/folders_below_root.h"

namespace corvanta::native_receiver::state {
namespace {

using platform::IoError;

// Tells apart names made at the same clock reading in one process. Only uniqueness matters, so
// relaxed ordering is enough.
std::atomic<std::uint64_t> atomic_write_counter{0};

std::span<const std::byte> as_byte_span(std::string_view bytes) {
  return std::as_bytes(std::span(bytes));
}

// Stays in the target's folder because rename cannot cross file systems. For "a.json", process 42,
// time 1700 and counter 0 the name is ".a.json.42.1700.0.tmp". A name that is empty, a dot entry
// or not UTF-8 is replaced by a fixed word.
std::filesystem::path atomic_temp_path(const std::filesystem::path& target) {
  std::string name = target.filename().native();
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) {
    name = "corvanta-settings";
  }
  auto since_epoch = platform::env().system_now().time_since_epoch();
  std::int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  std::uint64_t counter = atomic_write_counter.fetch_add(1, std::memory_order_relaxed);
  return target.parent_path() /
         fmt::format(".{}.{}.{}.{}.tmp", name, ::getpid(), nanos < 0 ? 0 : nanos, counter);
}

std::expected<platform::UniqueFd, IoError> open_for_writing(const std::filesystem::path& path,
                                                            int flags, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | flags, mode);
  if (fd < 0) return std::unexpected(platform::io_error_from_errno(errno));
  return platform::UniqueFd(fd);
}

std::expected<void, IoError> write_and_sync(const platform::UniqueFd& fd, std::string_view bytes) {
  if (auto written = platform::write_all(fd.get(), as_byte_span(bytes)); !written) return written;
  // The sync must succeed before a rename, or a power cut could leave the new name on incomplete
  // data.
  return platform::env().sync(fd.get());
}

// Removes a file; a file that is already gone counts as removed.
std::expected<void, IoError> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return std::unexpected(platform::io_error_from_errno(errno));
}

std::string failure(std::string_view what, const std::filesystem::path& path,
                    const IoError& error) {
  return fmt::format("{} {}: {}", what, display_path(path), error.message);
}

}  // namespace

std::expected<void, IoError> write_file_atomically(const std::filesystem::path& target,
                                                   std::string_view bytes, mode_t mode) {
  std::filesystem::path temp = atomic_temp_path(target);
  // O_EXCL makes the open fail if the name exists, so another writer's file is never overwritten.
  // This return also skips the cleanup below, which would delete that file.
  auto fd = open_for_writing(temp, O_CREAT | O_EXCL, mode);
  if (!fd) return std::unexpected(fd.error());
  auto stored = write_and_sync(*fd, bytes);
  fd->reset();
  if (stored) stored = replace_file_write_through(temp, target);
  // If the rename worked and only the folder sync failed, the target already has the new content.
  // The temporary name is then gone, and the error is still returned.
  if (!stored) (void)remove_file(temp);
  return stored;
}

std::expected<void, IoError> replace_file_write_through(const std::filesystem::path& source,
                                                        const std::filesystem::path& target) {
  if (auto renamed = platform::env().rename(source, target); !renamed) return renamed;
  // The rename is a change to the folder, so the folder needs its own sync to make it last. A
  // failure here does not undo the rename.
  return platform::env().sync_directory(target.parent_path());
}

std::filesystem::path via_tmp_path(const std::filesystem::path& target) {
  std::filesystem::path temp = target;
  // "devices.json" becomes "devices.tmp". Targets in one folder that differ only in extension
  // share this name and must not be written at the same time.
  temp.replace_extension("tmp");
  return temp;
}

std::expected<void, std::string> write_file_via_tmp(const std::filesystem::path& target,
                                                    std::string_view bytes) {
  std::filesystem::path temp = via_tmp_path(target);
  // O_TRUNC reuses a temporary file left by an earlier failure; the error returns below leave
  // theirs in place.
  auto fd = open_for_writing(temp, O_CREAT | O_TRUNC, 0644);
  if (!fd) return std::unexpected(failure("unable to write", target, fd.error()));
  auto synced = write_and_sync(*fd, bytes);
  fd->reset();
  if (!synced) return std::unexpected(failure("unable to sync", target, synced.error()));
  if (auto renamed = platform::env().rename(temp, target); !renamed) {
    return std::unexpected(failure("unable to store", target, renamed.error()));
  }
  return {};
}

std::expected<std::optional<std::string>, std::string> read_optional_file(
    const std::filesystem::path& path) {
  auto contents = read_whole_file(path);
  if (!contents) {
    // A missing file gives no value, while an empty file gives an empty string; restoring removes
    // the file in the first case and writes an empty one in the second.
    if (contents.error().kind == platform::IoErrorKind::NotFound) return std::nullopt;
    return std::unexpected(failure("unable to read", path, contents.error()));
  }
  return std::move(*contents);
}

std::expected<void, std::string> restore_metadata_file(const std::filesystem::path& backup_root,
                                                       const std::filesystem::path& path,
                                                       const std::optional<std::string>& saved) {
  if (saved) {
    std::filesystem::path parent = path.parent_path();
    // The folders may have vanished since the content was saved, and the temporary file needs its
    // parent to exist.
    if (auto made = platform::create_folders_below_root(backup_root, parent); !made) {
      return std::unexpected(failure("unable to recreate", parent, made.error()));
    }
    if (auto written = write_file_via_tmp(path, *saved); !written) return written;
  } else if (auto removed = remove_file(path); !removed) {
    return std::unexpected(failure("unable to remove", path, removed.error()));
  }
  // After a successful write the rename has already used up this name, and remove_file accepts
  // that. In the removal case it clears what an interrupted write left behind.
  std::filesystem::path stale = via_tmp_path(path);
  if (auto removed = remove_file(stale); !removed) {
    return std::unexpected(failure("unable to remove stale", stale, removed.error()));
  }
  return {};
}

}  // namespace corvanta::native_receiver::state
