#include "logs/log_maintenance.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <span>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "logs/log_file_lock.h"
#include "platform/env.h"
#include "platform/utc_time.h"

namespace corvanta::logs {
namespace {

namespace fs = std::filesystem;
using platform::IoError;
using std::chrono::system_clock;

fs::path with_extension(fs::path path, std::string_view extension) {
  path.replace_extension(extension);
  return path;
}

fs::path marker_path(const fs::path& log_path) {
  return with_extension(log_path, "log.last-maintenance");
}

system_clock::time_point to_time_point(const struct timespec& time) {
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
      std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec)));
}

std::optional<system_clock::time_point> modification_time(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return to_time_point(info.st_mtim);
}

bool is_existing_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

struct LogContents {
  std::string bytes;
  system_clock::time_point modified;
};

std::expected<LogContents, IoError> read_log(const fs::path& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(platform::io_error_from_errno(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(platform::io_error_from_errno(errno));
  LogContents contents{{}, to_time_point(info.st_mtim)};
  // Read straight into the text; one byte more than the size tells whether the
  // file grew since fstat, in which case the read goes on in steps.
  std::size_t filled = 0;
  contents.bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
  while (true) {
    if (filled == contents.bytes.size()) contents.bytes.resize(filled + 64 * 1024);
    ssize_t n = ::read(fd.get(), contents.bytes.data() + filled, contents.bytes.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(platform::io_error_from_errno(errno));
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  contents.bytes.resize(filled);
  return contents;
}

enum class ReplaceStep { kWrite, kRename };
struct ReplaceError {
  ReplaceStep step;
  IoError error;
};

enum class Sync { kData, kNone };

// Writes `bytes` to `temp` and renames it over `target`. With Sync::kData the
// bytes reach the disk before the rename, so that after a crash `target` holds
// its old bytes or its new ones, whole. The folder is not synced: either name
// is a whole file, and a full log is rewritten this way for every line it takes.
std::expected<void, ReplaceError> replace_file(const fs::path& target, const fs::path& temp,
                                               std::string_view bytes, Sync sync) {
  auto fail = [&](ReplaceStep step, IoError error) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return std::unexpected(ReplaceError{step, std::move(error)});
  };
  {
    platform::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd.valid()) return fail(ReplaceStep::kWrite, platform::io_error_from_errno(errno));
    if (auto written = platform::write_all(fd.get(), std::as_bytes(std::span(bytes))); !written) {
      return fail(ReplaceStep::kWrite, written.error());
    }
    if (sync == Sync::kData) {
      if (auto synced = platform::env().sync(fd.get()); !synced) {
        return fail(ReplaceStep::kWrite, synced.error());
      }
    }
    if (::close(fd.release()) != 0)
      return fail(ReplaceStep::kWrite, platform::io_error_from_errno(errno));
  }
  if (auto renamed = platform::env().rename(temp, target); !renamed) {
    return fail(ReplaceStep::kRename, renamed.error());
  }
  return {};
}

bool compaction_due(const fs::path& log_path) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(log_path, ec);
  if (!ec && size > kLogSizeCapBytes) return true;
  const auto marked = modification_time(marker_path(log_path));
  if (!marked) return true;
  const auto now = platform::env().system_now();
  return *marked > now || now - *marked >= std::chrono::seconds(kLogMaintenanceIntervalSeconds);
}

// Requires: the lock_log_file lock of `log_path` is held.
std::expected<void, std::string> compact_locked(const fs::path& log_path) {
  if (!is_existing_file(log_path)) return {};
  auto contents = read_log(log_path);
  if (!contents) {
    return std::unexpected("unable to read Corvanta log for maintenance: " +
                           contents.error().message);
  }

  const std::uint64_t now = platform::unix_now_seconds();
  const std::uint64_t cutoff = now > kLogRetentionSeconds ? now - kLogRetentionSeconds : 0;
  const auto now_point = platform::env().system_now();
  const bool stale = contents->modified < now_point &&
                     now_point - contents->modified > std::chrono::seconds(kLogRetentionSeconds);

  // The kept lines, without their "\n" and a "\r" before it. The file is in its
  // rewritten form when every line ends in a bare "\n"; then, unless a line is
  // dropped after the first one kept, the new text is a tail of the old one.
  const std::string_view text = contents->bytes;
  std::vector<std::string_view> kept;
  kept.reserve(text.size() / 64);
  std::uint64_t kept_bytes = 0;
  bool plain = text.empty() || text.back() == '\n';
  const char* after_last_dropped = text.data();
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
      plain = false;
    }
    start = end + 1;
    if (!keep_retained_log_line(line, cutoff, stale)) {
      after_last_dropped = text.data() + std::min(start, text.size());
      continue;
    }
    kept.push_back(line);
    kept_bytes += line.size() + 1;
  }
  std::size_t first = 0;
  if (kept_bytes > kLogSizeCapBytes) {
    while (kept_bytes > kLogTrimmedBytes) kept_bytes -= kept[first++].size() + 1;
  }

  std::string rewritten;
  std::string_view new_text;
  if (plain && (first == kept.size() || kept[first].data() >= after_last_dropped)) {
    new_text =
        first == kept.size() ? std::string_view() : text.substr(kept[first].data() - text.data());
  } else {
    rewritten.reserve(static_cast<std::size_t>(kept_bytes));
    for (std::size_t i = first; i < kept.size(); ++i) {
      rewritten.append(kept[i]);
      rewritten.push_back('\n');
    }
    new_text = rewritten;
  }
  if (new_text == text) return {};

  auto replaced = replace_file(log_path, with_extension(log_path, "log.maintenance.tmp"), new_text,
                               Sync::kData);
  if (!replaced) {
    const char* what = replaced.error().step == ReplaceStep::kWrite
                           ? "unable to write compacted Corvanta log: "
                           : "unable to replace compacted Corvanta log: ";
    return std::unexpected(what + replaced.error().error.message);
  }
  return {};
}

}  // namespace

std::optional<std::uint64_t> log_line_timestamp(std::string_view line) {
  if (!line.starts_with('[')) return std::nullopt;
  line.remove_prefix(1);
  return platform::parse_utc_timestamp(line.substr(0, line.find(']')));
}

bool keep_retained_log_line(std::string_view line, std::uint64_t cutoff, bool stale) {
  if (auto stamp = log_line_timestamp(line)) return *stamp >= cutoff;
  return !stale;
}

std::expected<void, std::string> compact_log_file(const fs::path& log_path) {
  auto lock = lock_log_file(log_path);
  return compact_locked(log_path);
}

void maintain_log_if_due(const fs::path& log_path) {
  auto lock = lock_log_file(log_path);
  if (!is_existing_file(log_path) || !compaction_due(log_path)) return;
  // A failed compaction still renews the marker, so a log that cannot be
  // compacted is retried once per interval rather than on every append.
  (void)compact_locked(log_path);
  // The marker sits beside the log, whose folder is never made here: a folder
  // that vanished stays gone and the marker write fails.
  // The marker only spaces compactions out: one lost in a crash makes the next
  // append compact early, so it is not synced.
  const fs::path marker = marker_path(log_path);
  (void)replace_file(marker, with_extension(marker, "last-maintenance.tmp"),
                     platform::format_utc_now(), Sync::kNone);
}

}  // namespace corvanta::logs
