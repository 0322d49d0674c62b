/*
 * Finds the log files of a backup root and reads their recent lines, either the last few or those
 * within a time window. Listing gives paths in a fixed order, the readers turn each file into
 * trimmed lines, and merging joins the tails of several files, sorts them by time stamp and cuts
 * them to the wanted number. A file or folder that cannot be read counts as empty, so callers get
 * fewer lines and no error.
 */
#include "diagnostics/log_tails.h"

#include <algorithm>
#include <array>
#include <optional>
#include <system_error>

#include "diagnostics/log_folders.h"
#include "diagnostics/redaction_text.h"
#include "logs/log_file_read.h"
#include "logs/log_maintenance.h"
#include "native_receiver/state/utf8_text.h"
#include "platform/text_trim.h"
#include "platform/utc_time.h"

namespace corvanta::diagnostics {
namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;

// The link itself is examined, so a link to a regular file does not count. A missing file or a
// failed query gives another type and thus false.
bool is_regular_entry(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::regular;
}

// The regular files of a folder that `keep` accepts by name, in ascending path
// order; nothing when the folder cannot be listed.
template <typename Keep>
std::vector<fs::path> list_log_folder(const fs::path& folder, Keep keep) {
  std::vector<fs::path> files;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return files;
  // An error part way ends the listing but keeps the files found so far. The sort below is needed
  // because directory order is unspecified.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    if (it->symlink_status(entry_ec).type() != fs::file_type::regular) continue;
    if (keep(it->path().filename().native())) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  return files;
}

// "receiver.log" does not match, so receiver_log_sources, which puts it first itself, does not
// list it twice.
bool next_migrated_receiver_log(std::string_view name) {
  return name.starts_with("receiver-migrated-") && name.ends_with(".log") &&
         native_receiver::state::is_valid_utf8(name);
}

// The last extension counts, in lower case: "receiver.log.1" is left out, and so is a file named
// just ".log", which has no extension by the rules of std::filesystem.
bool keep_log_extension_entry(std::string_view name) {
  return fs::path(name).extension() == ".log" && native_receiver::state::is_valid_utf8(name);
}

// The file as text lines: split at "\n", a "\r" before it removed, no empty line
// after a final "\n". Nothing for a file that cannot be read.
std::optional<std::string> read_log_text(const fs::path& path) {
  auto bytes = logs::read_regular_log_file(path);
  if (!bytes) return std::nullopt;
  return native_receiver::state::lossy_utf8(*bytes);
}

// The same for the file's end that holds its last `count` lines.
std::optional<std::string> read_log_tail_text(const fs::path& path, std::size_t count) {
  auto bytes = logs::read_regular_log_file_tail(path, count);
  if (!bytes) return std::nullopt;
  return native_receiver::state::lossy_utf8(*bytes);
}

// Returns views into text, which must outlive them. "a\r\nb\n" gives "a" and "b"; an empty line in
// the middle is kept, and empty text gives no lines.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

constexpr std::array kLoopbackPeers = {"peer=127.0.0.1:"sv, "peer=[::1]:"sv, "peer=::1:"sv};
constexpr std::array kHttpEvents = {" http_request "sv, " http_request_start "sv,
                                    " http_response "sv, " http_connection_closed "sv};

}  // namespace

std::vector<fs::path> receiver_log_sources(std::string_view root_text) {
  const fs::path receiver_log = receiver_log_file(root_text);
  std::vector<fs::path> sources{receiver_log};
  for (fs::path& migrated : list_log_folder(receiver_log.parent_path(), next_migrated_receiver_log)) {
    sources.push_back(std::move(migrated));
  }
  return sources;
}

std::vector<fs::path> list_retained_log_files(std::string_view root_text) {
  const fs::path receiver_log = receiver_log_file(root_text);
  std::vector<fs::path> files = list_log_folder(receiver_log.parent_path(), keep_log_extension_entry);
  // The result is thus never empty, but this path may name a file that does not exist;
  // count_existing_log_files leaves such a path out.
  if (files.empty()) files.push_back(receiver_log);
  return files;
}

std::uint64_t count_existing_log_files(const std::vector<fs::path>& paths) {
  return static_cast<std::uint64_t>(std::count_if(paths.begin(), paths.end(), is_regular_entry));
}

std::vector<std::string> read_last_log_lines(const fs::path& path, std::size_t count) {
  std::vector<std::string> lines;
  if (count == 0) return lines;
  const std::optional<std::string> text = read_log_tail_text(path, count);
  if (!text) return lines;
  const std::vector<std::string_view> all = split_lines(*text);
  // Blank lines are counted here and dropped afterwards, so the result can be shorter than count:
  // with count 3 and the last lines "a", "" and "b", it is "a" and "b".
  const std::size_t first = all.size() > count ? all.size() - count : 0;
  for (std::size_t i = first; i < all.size(); ++i) {
    const std::string_view line = platform::trim_unicode_end(all[i]);
    if (!line.empty()) lines.emplace_back(line);
  }
  return lines;
}

std::vector<std::string> read_log_lines_since(const fs::path& path, std::uint64_t window_seconds,
                                              std::size_t count) {
  std::vector<std::string> lines;
  if (count == 0) return lines;
  const std::optional<std::string> text = read_log_text(path);
  if (!text) return lines;
  const std::uint64_t now = platform::unix_now_seconds();
  // Guards the unsigned subtraction: with now at 100 and a window of 300 the cutoff is 0 instead
  // of a huge number.
  const std::uint64_t cutoff = now > window_seconds ? now - window_seconds : 0;
  const std::vector<std::string_view> all = split_lines(*text);
  // Walks back from the newest line so that count keeps the latest matches. An old line does not
  // end the walk, since stamps need not be in order; lines without a stamp are passed over and use
  // up no count.
  for (auto it = all.rbegin(); it != all.rend() && lines.size() < count; ++it) {
    const std::string_view line = platform::trim_unicode_end(*it);
    if (!line.starts_with('[')) continue;
    const std::optional<std::uint64_t> stamp = logs::log_line_timestamp(line);
    if (stamp && *stamp >= cutoff) lines.emplace_back(line);
  }
  std::reverse(lines.begin(), lines.end());
  return lines;
}

// Orders by stamp and then by text, so lines of the same second lose their file order. Equal lines
// have equal stamps and end up side by side, which std::unique needs.
void sort_and_deduplicate_log_lines(std::vector<std::string>& lines) {
  struct Keyed {
    std::optional<std::uint64_t> stamp;  // nothing sorts first
    std::string line;
    auto operator<=>(const Keyed&) const = default;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(lines.size());
  for (std::string& line : lines) {
    // The stamp has to be taken before the line is moved away.
    std::optional<std::uint64_t> stamp = logs::log_line_timestamp(line);
    keyed.push_back({stamp, std::move(line)});
  }
  std::sort(keyed.begin(), keyed.end());
  keyed.erase(std::unique(keyed.begin(), keyed.end()), keyed.end());
  lines.clear();
  for (Keyed& k : keyed) lines.push_back(std::move(k.line));
}

std::vector<std::string> merge_log_tails(const std::vector<fs::path>& paths, std::size_t count) {
  std::vector<std::string> lines;
  if (count == 0) return lines;
  for (const fs::path& path : paths) {
    // Each file gives up to count lines, because the newest ones may all be in a single file. With
    // two files and count 100, up to 200 lines are sorted and the last 100 kept.
    std::vector<std::string> tail = read_last_log_lines(path, count);
    lines.insert(lines.end(), std::make_move_iterator(tail.begin()),
                 std::make_move_iterator(tail.end()));
  }
  sort_and_deduplicate_log_lines(lines);
  // Cutting comes after deduplication, so repeated lines take no places. Lines without a stamp
  // sort first and are the first to go.
  if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
  return lines;
}

// Needs both a loopback peer and one of the HTTP events; an event at the very end of the line does
// not match, as its closing blank is missing.
bool is_loopback_http_log_line(std::string_view line) {
  std::string lowered(line);
  for (char& c : lowered) c = ascii_lower(c);
  const auto contains = [&](std::string_view part) {
    return lowered.find(part) != std::string::npos;
  };
  return std::any_of(kLoopbackPeers.begin(), kLoopbackPeers.end(), contains) &&
         std::any_of(kHttpEvents.begin(), kHttpEvents.end(), contains);
}

}  // namespace corvanta::diagnostics
