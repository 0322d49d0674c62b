#include "logs/log_maintenance.h"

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
  contents.bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[64 * 1024];
  while (true) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(platform::io_error_from_errno(errno));
    }
    if (n == 0) break;
    contents.bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return contents;
}

enum class ReplaceStep { kWrite, kRename };
struct ReplaceError {
  ReplaceStep step;
  IoError error;
};

// Writes `bytes` to `temp`, syncs it, renames it over `target` and syncs the
// folder, so that after a crash `target` holds its old bytes or its new ones.
std::expected<void, ReplaceError> replace_file_durably(const fs::path& target, const fs::path& temp,
                                                       std::string_view bytes) {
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
    if (auto synced = platform::env().sync(fd.get()); !synced) {
      return fail(ReplaceStep::kWrite, synced.error());
    }
    if (::close(fd.release()) != 0)
      return fail(ReplaceStep::kWrite, platform::io_error_from_errno(errno));
  }
  if (auto renamed = platform::env().rename(temp, target); !renamed) {
    return fail(ReplaceStep::kRename, renamed.error());
  }
  if (auto synced = platform::env().sync_directory(target.parent_path()); !synced) {
    return std::unexpected(ReplaceError{ReplaceStep::kRename, synced.error()});
  }
  return {};
}

// Lines without their "\n" and a "\r" before it; no empty line after a final "\n".
std::vector<std::string_view> split_log_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(end + 1);
  }
  return lines;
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

  std::vector<std::string_view> kept;
  std::uint64_t kept_bytes = 0;
  for (std::string_view line : split_log_lines(contents->bytes)) {
    if (!keep_retained_log_line(line, cutoff, stale)) continue;
    kept.push_back(line);
    kept_bytes += line.size() + 1;
  }
  std::size_t first = 0;
  while (kept_bytes > kLogSizeCapBytes) kept_bytes -= kept[first++].size() + 1;

  std::string rewritten;
  rewritten.reserve(static_cast<std::size_t>(kept_bytes));
  for (std::size_t i = first; i < kept.size(); ++i) {
    rewritten.append(kept[i]);
    rewritten.push_back('\n');
  }
  if (rewritten == contents->bytes) return {};

  auto replaced =
      replace_file_durably(log_path, with_extension(log_path, "log.maintenance.tmp"), rewritten);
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
  const fs::path marker = marker_path(log_path);
  (void)replace_file_durably(marker, with_extension(marker, "last-maintenance.tmp"),
                             platform::format_utc_now());
}

}  // namespace corvanta::logs
