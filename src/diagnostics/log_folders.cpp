/*
 * Locates, maintains, empties and measures the log folders of a backup space, and deletes its
 * diagnostics exports. Emptying and measuring go through the link-refusing folder walk and reach
 * sub-folders, while maintenance and export deletion read one level only. Changes to ".log" files
 * share a per-file lock obtained from the log code. The operations that return an error stop at
 * the first failure they report, and what was done before it stays done.
 */
#include "diagnostics/log_folders.h"

#include <cerrno>
#include <limits>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "diagnostics/folder_walk.h"
#include "logs/log_file_lock.h"
#include "logs/log_maintenance.h"
#include "native_receiver/state/backup_layout.h"
#include "native_receiver/state/json_write.h"
#include "native_receiver/state/utf8_text.h"
#include "platform/env.h"
#include "platform/io_error.h"
#include "platform/text_trim.h"

namespace corvanta::diagnostics {
namespace {

namespace fs = std::filesystem;
namespace state = native_receiver::state;

// The two sets of texts let the same walk report whether clearing or measuring failed.
constexpr FolderWalkTexts kLogTexts = {"unable to inspect Corvanta logs",
                                       "unable to inspect Corvanta log entry",
                                       "unable to inspect Corvanta log metadata"};
constexpr FolderWalkTexts kUsageTexts = {"unable to inspect Corvanta diagnostics",
                                         "unable to inspect Corvanta diagnostic entry",
                                         "unable to inspect Corvanta diagnostic metadata"};

std::unexpected<std::string> failure(std::string_view text, const platform::IoError& error) {
  return std::unexpected(std::string(text) + ": " + error.message);
}
std::unexpected<std::string> failure(std::string_view text, const std::error_code& ec) {
  return failure(text, platform::io_error_from_errno(ec.value()));
}

bool is_legacy_recent_logs_export(std::string_view name) {
  return name.starts_with("corvanta-recent-logs-") && name.ends_with(".txt");
}

// Tests before adding, since the sum itself would wrap: with b = 3, any a above the maximum minus
// 3 gives the maximum.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                            : a + b;
}

// Opens the regular file `name` of a walked folder for writing, without creating
// it, following a link or waiting on a FIFO, and empties it.
std::expected<void, platform::IoError> empty_file_at(int folder_fd, const char* name) {
  platform::UniqueFd fd(::openat(folder_fd, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(platform::io_error_from_errno(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(platform::io_error_from_errno(errno));
  if (!S_ISREG(info.st_mode)) return {};  // swapped for something else meanwhile
  // Truncated only after the type check, which O_TRUNC on the open would have preceded. The file
  // itself stays, so a process that has it open keeps a valid descriptor.
  if (::ftruncate(fd.get(), 0) != 0) return std::unexpected(platform::io_error_from_errno(errno));
  return {};
}

}  // namespace

fs::path log_folder_of(std::string_view root_text) {
  return state::metadata_dir(fs::path(platform::trim_unicode(root_text))) / state::kLogsDirName;
}

fs::path receiver_log_file(std::string_view root_text) {
  return log_folder_of(root_text) / state::kReceiverLogFileName;
}

// The set detects repeats and the vector keeps the order of first appearance: adding A, B, A
// leaves A, B. Paths are compared as written, not resolved, so two routes to one folder count as
// two.
void add_log_folder(std::set<fs::path>& seen, std::vector<fs::path>& folders, const fs::path& path) {
  if (seen.insert(path).second) folders.push_back(path);
}

std::expected<void, std::string> maintain_log_folder(const fs::path& folder) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(folder, ec);
  // A log folder that is a link is not ours to rewrite.
  if (status.type() == fs::file_type::not_found || fs::is_symlink(status)) return {};
  fs::directory_iterator it(folder, ec);
  if (ec) return failure("unable to inspect Corvanta log folder", ec);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    const std::string name = path.filename().native();
    if (!state::is_valid_utf8(name)) continue;
    std::error_code entry_ec;
    // Links are passed over, so that compaction is not run on a name that points elsewhere.
    if (it->is_symlink(entry_ec)) continue;
    // These exports go whatever their age, and must be handled before the extension test below,
    // which would skip them as ".txt".
    if (is_legacy_recent_logs_export(name)) {
      if (::unlink(path.c_str()) != 0) {
        return failure("unable to remove legacy internal log export",
                       platform::io_error_from_errno(errno));
      }
      continue;
    }
    // Only the last extension counts, so "receiver.log.1" is left alone.
    if (path.extension() != ".log") continue;
    if (auto compacted = logs::compact_log_file(path); !compacted) return compacted;
    // The two current logs stay even when compaction leaves them empty.
    if (name == state::kReceiverLogFileName || name == kNetworkPerformanceLogFileName) continue;
    // Moved logs that have nothing left in the retention window go.
    auto lock = logs::lock_log_file(path);
    // The size is read with the lock held, so a writer that takes the same lock cannot append
    // between this check and the unlink.
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0) {
      (void)::unlink(path.c_str());
    }
  }
  return {};
}

// Empties every regular file in the tree, whatever its extension, but deletes none.
std::expected<void, std::string> truncate_log_files(const fs::path& folder) {
  return walk_folder_without_links(
      folder, kLogTexts,
      [](int folder_fd, const char* name, const fs::path& path,
         const struct stat& info) -> std::expected<void, std::string> {
        if (!S_ISREG(info.st_mode)) return {};  // a FIFO or device would block or is no log
        // Declared outside the condition so that the lock lasts until the file has been emptied.
        // Files without the ".log" extension are emptied without a lock.
        std::unique_lock<std::mutex> lock;
        if (path.extension() == ".log") lock = logs::lock_log_file(path);
        // Opened by name below the walked folder's descriptor, so replacing a folder in the path
        // meanwhile cannot redirect the truncation.
        if (auto emptied = empty_file_at(folder_fd, name); !emptied) {
          return failure("unable to clear Corvanta log", emptied.error());
        }
        return {};
      });
}

// Adds to the caller's totals without resetting them, so they must start at a known value and
// several folders can be summed. Files of 100 and 50 bytes add 150 and 2. After an error the
// totals keep what was counted so far.
std::expected<void, std::string> measure_folder_usage(const fs::path& folder, std::uint64_t& bytes,
                                                      std::uint64_t& file_count) {
  return walk_folder_without_links(
      folder, kUsageTexts,
      [&](int, const char*, const fs::path&, const struct stat& info) -> std::expected<void, std::string> {
        // This is the file's length, not the disk blocks it takes up.
        bytes = saturating_add(bytes, static_cast<std::uint64_t>(info.st_size));
        file_count = saturating_add(file_count, 1);
        return {};
      });
}

// Unlike the prune, this applies no age or size limit: each entry with a matching name goes, and
// other names stay.
std::expected<void, std::string> delete_diagnostics_exports(const fs::path& diagnostics_folder) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(diagnostics_folder, ec);
  if (status.type() == fs::file_type::not_found) return {};
  fs::directory_iterator it(diagnostics_folder, ec);
  if (ec) return failure("unable to inspect Corvanta diagnostics", ec);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return failure("unable to inspect Corvanta diagnostic entry", ec);
    const fs::path& path = it->path();
    const std::string name = path.filename().native();
    if (!name.starts_with("corvanta-diagnostics-") || !name.ends_with(".json")) continue;
    // unlink acts on the name itself, so a link with a matching name is removed and its target
    // stays.
    if (::unlink(path.c_str()) != 0) {
      return failure("unable to clear Corvanta diagnostic export", platform::io_error_from_errno(errno));
    }
  }
  return {};
}

// The keys come in a fixed order, for example {"path":"/b","bytes":150,"file_count":2}.
std::string serialize_log_storage_summary(const LogStorageSummary& summary) {
  std::string out = "{\"path\":";
  state::append_json_string(out, summary.path);
  out += ",\"bytes\":";
  state::append_json_unsigned(out, summary.bytes);
  out += ",\"file_count\":";
  state::append_json_unsigned(out, summary.file_count);
  out += '}';
  return out;
}

}  // namespace corvanta::diagnostics
