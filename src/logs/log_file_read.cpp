/*
 * Opens a log through one shared check, then reads it front to back or, for a tail, backwards in
 * blocks. Both readers own the descriptor through OpenLog, so it closes on each return. The log
 * may change meanwhile: the full read runs to the end of file it meets, while the tail read never
 * looks past the size seen at opening.
 */
#include "logs/log_file_read.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/env.h"

namespace corvanta::logs {
namespace {

constexpr std::size_t kTailBlock = 64 * 1024;

struct OpenLog {
  platform::UniqueFd fd;
  std::size_t size = 0;
};

std::expected<OpenLog, platform::IoError> open_regular_log_file(const std::filesystem::path& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(platform::io_error_from_errno(errno));
  struct stat info {};
  // Asks about the open descriptor, not the path, so the file checked is the file read even if the
  // name is replaced in between.
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(platform::io_error_from_errno(errno));
  if (!S_ISREG(info.st_mode)) {
    return std::unexpected(
        platform::io_error_custom(platform::IoErrorKind::InvalidInput, "not a regular file"));
  }
  return OpenLog{std::move(fd), static_cast<std::size_t>(info.st_size)};
}

}  // namespace

std::expected<std::string, platform::IoError> read_regular_log_file_tail(const std::filesystem::path& path,
                                                                         std::size_t line_count) {
  auto log = open_regular_log_file(path);
  if (!log) return std::unexpected(log.error());
  // Blocks are prepended until the text holds more line feeds than lines wanted:
  // then everything after the first one is whole lines, at least `line_count`.
  std::vector<std::string> blocks;  // last block first
  std::size_t start = log->size;
  std::size_t line_feeds = 0;
  bool shrank = false;
  // A `line_count` of the largest std::size_t is never exceeded, so the loop then reads back to
  // the start of the file.
  while (start > 0 && line_feeds <= line_count && !shrank) {
    // For 100000 bytes the first block is 65536 bytes from offset 34464, the second the remaining
    // 34464 from offset 0.
    const std::size_t length = std::min(kTailBlock, start);
    std::string block(length, '\0');
    std::size_t filled = 0;
    while (filled < length) {
      // pread may return fewer bytes than asked, so offset and length move on by `filled`.
      const ssize_t n = ::pread(log->fd.get(), block.data() + filled, length - filled,
                                static_cast<off_t>(start - length + filled));
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(platform::io_error_from_errno(errno));
      }
      if (n == 0) break;
      filled += static_cast<std::size_t>(n);
    }
    if (filled < length) {
      shrank = true;  // cut meanwhile (compaction): keep the whole lines already read
      // The partial block is dropped and `start` stays above 0, so the cut below still removes a
      // broken first line.
      continue;
    }
    line_feeds += static_cast<std::size_t>(std::count(block.begin(), block.end(), '\n'));
    start -= length;
    blocks.push_back(std::move(block));
  }
  std::string tail;
  for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) tail += *it;
  // At 0 the text begins with the file and its first line is whole. Otherwise, with 2 lines
  // wanted, "xx\nb\nc\n" becomes "b\nc\n"; a text without a line feed holds no whole line and is
  // emptied.
  if (start > 0) {
    const std::size_t first_line_feed = tail.find('\n');
    tail.erase(0, first_line_feed == std::string::npos ? tail.size() : first_line_feed + 1);
  }
  return tail;
}

std::expected<std::string, platform::IoError> read_regular_log_file(
    const std::filesystem::path& path) {
  auto log = open_regular_log_file(path);
  if (!log) return std::unexpected(log.error());
  platform::UniqueFd& fd = log->fd;
  std::string bytes;
  // Only saves reallocations; a file that has grown since is still read to its end.
  bytes.reserve(log->size);
  char buffer[64 * 1024];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(platform::io_error_from_errno(errno));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

}  // namespace corvanta::logs
