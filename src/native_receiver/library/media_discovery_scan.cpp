#include "native_receiver/library/media_discovery_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "native_receiver/library/existing_media_file.h"
#include "native_receiver/library/media_discovery_committer.h"
#include "native_receiver/library/media_discovery_merge.h"
#include "native_receiver/library/media_discovery_progress.h"
#include "native_receiver/state/archive_rule.h"
#include "native_receiver/state/backup_layout.h"
#include "native_receiver/state/file_hash.h"
#include "native_receiver/state/index_reads.h"
#include "native_receiver/state/index_schema.h"
#include "native_receiver/state/json_record.h"
#include "native_receiver/state/path_text.h"
#include "native_receiver/state/saturating_count.h"
#include "native_receiver/state/utf8_text.h"
#include "platform/env.h"
#include "platform/io_error.h"
#include "platform/utc_time.h"

namespace corvanta::native_receiver::library {
namespace {

using Failure = std::unexpected<std::string>;

// ext2/3/4 keep it at the root of every drive, readable by root alone.
constexpr std::string_view kLostAndFound = "lost+found";

// How many bytes of the files about to be hashed the kernel is asked to read
// ahead, so that the disk works while the current file is hashed.
constexpr std::uint64_t kPrefetchWindow = 16 * 1024 * 1024;

struct KnownFiles {
  std::unordered_set<std::string> final_paths;
  std::unordered_set<std::string> relative_paths;
};

std::string with_forward_slashes(std::string text) {
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return text;
}

// A folder that is itself no symbolic link.
bool is_real_folder(const std::filesystem::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Every stored resource, removed ones included. A space without an index knows
// nothing yet (the merge still drops what the receiver holds in memory); the
// read never creates one.
std::expected<KnownFiles, std::string> read_known_files(const std::filesystem::path& database_path) {
  KnownFiles known;
  if (!state::is_index_file_present(database_path)) return known;
  auto connection = state::open_existing_receiver_index(database_path);
  if (!connection) return Failure(std::move(connection.error()));
  auto select = connection->prepare("SELECT payload FROM resource_state WHERE stored = 1");
  if (!select) return Failure("unable to prepare media discovery index: " + select.error());
  for (bool first = true;; first = false) {
    auto row = select->step();
    if (!row) {
      return Failure(fmt::format("{}: {}", first ? "unable to read media discovery index" : "unable to read media discovery row",
                                 row.error()));
    }
    if (!*row) break;
    auto payload = select->column_text(0);
    if (!payload) return Failure("unable to read media discovery row: " + payload.error());
    auto resource = state::read_json_text(*payload, state::deserialize_native_resource);
    if (!resource) return Failure("media discovery resource row is damaged: " + resource.error());
    if (resource->final_path) known.final_paths.insert(with_forward_slashes(*resource->final_path));
    if (resource->storage_relative_path) {
      known.relative_paths.insert(with_forward_slashes(*resource->storage_relative_path));
    }
  }
  return known;
}

struct Folder {
  std::filesystem::path path;
  std::string relative;  // "" for the root, else "a/b"
};

struct Entry {
  std::string name;
  unsigned char type;
};

// The names and forms under which the index knows a file.
struct FileKeys {
  std::string relative;  // "a/b/name"
  std::string final_path;
  std::string final_key;
  std::string relative_key;
};

FileKeys file_keys(const Folder& folder, const std::string& name) {
  FileKeys keys;
  keys.relative = folder.relative.empty() ? name : folder.relative + "/" + name;
  keys.final_path = state::lossy_utf8((folder.path / name).native());
  keys.final_key = with_forward_slashes(keys.final_path);
  keys.relative_key = with_forward_slashes(keys.relative);
  return keys;
}

bool is_photo_or_video(std::string_view media_type) {
  return media_type.starts_with("image/") || media_type.starts_with("video/");
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

bool same_listing(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

class Scan {
 public:
  Scan(state::ReceiverStateCell& cell, const std::filesystem::path& root, const MediaDiscoveryFlags& flags,
       const MediaDiscoveryScanHooks& hooks, KnownFiles known)
      : cell_(cell), root_(root), flags_(flags), hooks_(hooks), known_(std::move(known)),
        started_at_(platform::format_utc_now()), buffer_(state::kFileHashBufferSize),
        committer_([this](std::vector<state::NativeResource>& batch) { return merge_batch(batch); },
                   [this] { publish(); }) {}

  std::expected<void, std::string> run() {
    auto walked = walk();
    if (walked && !batch_.empty() && !flags_.stop_requested.load()) committer_.hand_over(batch_);
    // Whatever was handed over is merged before the scan ends, a stop included.
    auto merged = committer_.finish();
    if (!walked) return walked;
    if (!merged) return merged;
    publish();
    return {};
  }

 private:
  // A failed merge ends the walk as a stop would; run() then returns its text.
  bool interrupted() const {
    return flags_.stop_requested.load() || flags_.cancel_flag.load() || committer_.failed();
  }

  std::expected<void, std::string> walk() {
    std::vector<Folder> stack{{root_, ""}};
    while (!stack.empty()) {
      Folder folder = std::move(stack.back());
      stack.pop_back();
      if (interrupted()) break;
      if (!is_real_folder(root_)) return Failure(std::string(state::kBackupFolderUnavailable));
      auto listed = list_folder(folder, stack);
      if (!listed) return Failure(std::move(listed.error()));
      if (!*listed) break;
    }
    return {};
  }

  MediaDiscoveryCounters counters() const {
    return {scanned_files_.load(), hashed_files_.load(), imported_files_, imported_bytes_};
  }

  // Runs on the committer's thread while the scan goes on (so publications come
  // in order), and once more after its last merge.
  void publish() { publish_media_discovery_progress(cell_, counters()); }

  // false: a stop or cancel ended the walk.
  std::expected<bool, std::string> list_folder(const Folder& folder, std::vector<Folder>& stack) {
    auto fd = platform::env().open_directory(AT_FDCWD, folder.path);
    DIR* raw = fd ? ::fdopendir(fd->get()) : nullptr;
    if (raw == nullptr) {
      const platform::IoError error = fd ? platform::io_error_from_errno(errno) : fd.error();
      return Failure(fmt::format("unable to read backup folder {}: {}", state::display_path(folder.path),
                                 error.message));
    }
    fd->release();  // the DIR owns it now
    std::unique_ptr<DIR, DirCloser> dir(raw);
    // Listed whole first, so that the files ahead can be read ahead.
    std::vector<Entry> entries;
    while (const dirent* entry = ::readdir(dir.get())) {
      if (interrupted()) return false;
      const std::string_view name = entry->d_name;
      if (name.starts_with('.')) continue;  // also "." and ".."
      entries.push_back({std::string(name), entry->d_type});
    }
    const int dir_fd = ::dirfd(dir.get());
    Prefetch prefetch{entries.size()};
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (interrupted()) return false;
      read_ahead(dir_fd, folder, entries, i, prefetch);
      auto visited = visit_entry(dir_fd, folder, entries[i].name, entries[i].type, stack);
      if (!visited) return Failure(std::move(visited.error()));
      if (!*visited) return false;
    }
    return true;
  }

  // What a folder's files were asked to have read ahead.
  struct Prefetch {
    explicit Prefetch(std::size_t count) : asked(count, 0) {}
    std::vector<std::uint64_t> asked;  // bytes, per entry
    std::size_t next = 0;              // the first entry not looked at yet
    std::uint64_t ahead = 0;           // bytes asked for and not hashed yet
  };

  // Before entry `current` is visited: the files after it that the walk will
  // hash are asked for until the window is full. Only a hint: a file that is
  // not a regular one, or cannot be opened, is left to the visit.
  void read_ahead(int dir_fd, const Folder& folder, const std::vector<Entry>& entries, std::size_t current,
                  Prefetch& prefetch) {
    prefetch.ahead -= std::min(prefetch.ahead, prefetch.asked[current]);
    prefetch.next = std::max(prefetch.next, current + 1);
    while (prefetch.next < entries.size() && prefetch.ahead < kPrefetchWindow) {
      const std::size_t index = prefetch.next++;
      const Entry& entry = entries[index];
      if (entry.type != DT_REG && entry.type != DT_UNKNOWN) continue;
      if (!is_photo_or_video(media_type_for_file_name(entry.name))) continue;
      const FileKeys keys = file_keys(folder, entry.name);
      if (is_known(keys)) continue;
      platform::UniqueFd fd(::openat(dir_fd, entry.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      struct stat st{};
      if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) continue;
      const std::uint64_t length = std::min(static_cast<std::uint64_t>(st.st_size), kPrefetchWindow - prefetch.ahead);
      (void)::posix_fadvise(fd.get(), 0, static_cast<off_t>(length), POSIX_FADV_WILLNEED);
      prefetch.asked[index] = length;
      prefetch.ahead += length;
    }
  }

  bool is_known(const FileKeys& keys) const {
    return known_.final_paths.contains(keys.final_key) || known_.relative_paths.contains(keys.relative_key);
  }

  // false: a stop or cancel ended the walk.
  std::expected<bool, std::string> visit_entry(int dir_fd, const Folder& folder, std::string_view name,
                                               unsigned char type, std::vector<Folder>& stack) {
    const std::string name_text(name);
    std::optional<struct stat> listed;
    if (type == DT_UNKNOWN) {
      struct stat st{};
      if (::fstatat(dir_fd, name_text.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
      listed = st;
      type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
    }
    if (type == DT_LNK) return true;
    FileKeys keys = file_keys(folder, name_text);
    if (type == DT_DIR) {
      if (folder.relative.empty() && name == kLostAndFound) return true;
      stack.push_back({folder.path / name_text, std::move(keys.relative)});
      return true;
    }

    if (++scanned_files_ % kMediaDiscoveryBatchSize == 0) committer_.request_publish();
    // A path that is not UTF-8 could only be kept lossily: the record would name
    // no file, and two such paths could share one id.
    if (!state::is_valid_utf8(keys.relative)) return true;
    const std::string_view media_type = media_type_for_file_name(name);
    if (!is_photo_or_video(media_type)) return true;
    const std::filesystem::path full = folder.path / name_text;
    if (is_known(keys)) return true;
    if (!listed) {
      struct stat st{};
      if (::fstatat(dir_fd, name_text.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
      listed = st;
    }
    if (!S_ISREG(listed->st_mode) || listed->st_size <= 0) return true;

    auto sha256 = hash_file(dir_fd, name_text, full, *listed);
    if (!sha256) return false;
    if (sha256->empty()) return true;

    batch_.push_back(build_record(name_text, media_type, keys.relative, std::move(keys.final_path), *listed,
                                  std::move(*sha256)));
    known_.final_paths.insert(std::move(keys.final_key));
    known_.relative_paths.insert(std::move(keys.relative_key));
    ++hashed_files_;
    if (batch_.size() >= kMediaDiscoveryBatchSize) committer_.hand_over(batch_);
    return true;
  }

  // The content digest; empty text: skip the file; none: a stop or cancel came.
  // The name is opened without following a link and without blocking on a FIFO,
  // and must still be the regular file that the listing saw, unchanged after the read.
  std::optional<std::string> hash_file(int dir_fd, const std::string& name, const std::filesystem::path& full,
                                       const struct stat& listed) {
    if (hooks_.before_open) hooks_.before_open(full);
    platform::UniqueFd fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return std::string();
    struct stat opened{};
    if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != listed.st_dev ||
        opened.st_ino != listed.st_ino) {
      return std::string();
    }
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    state::Sha256 hasher;
    for (;;) {
      if (interrupted()) return std::nullopt;
      const ssize_t got = ::read(fd.get(), buffer_.data(), buffer_.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return std::string();
      if (got == 0) break;
      hasher.update(std::span<const std::byte>(buffer_.data(), static_cast<std::size_t>(got)));
      if (hooks_.after_read) hooks_.after_read(full);
    }
    struct stat after{};
    if (::fstat(fd.get(), &after) != 0 || !S_ISREG(after.st_mode) || !same_listing(after, listed)) {
      return std::string();
    }
    return state::sha256_finish_hex(std::move(hasher));
  }

  state::NativeResource build_record(const std::string& name, std::string_view media_type,
                                     const std::string& relative, std::string final_path,
                                     const struct stat& listed, std::string sha256) const {
    const auto size = static_cast<std::uint64_t>(listed.st_size);
    state::NativeResource r;
    r.resource_id = make_existing_file_resource_id(relative, size);
    r.upload_id = std::string(state::kLegacyImportUploadId);
    r.asset_id = make_existing_file_asset_id(relative, size);
    r.resource_type = std::string(classify_existing_file_type(media_type));
    r.filename = name;
    r.media_type = std::string(media_type);
    r.size = size;
    r.sha256 = std::move(sha256);
    if (listed.st_mtim.tv_sec >= 0) {
      r.captured_at = platform::format_utc_timestamp(static_cast<std::uint64_t>(listed.st_mtim.tv_sec));
    }
    if (auto year_month = state::captured_year_month_from_relative_path(relative)) {
      r.captured_year = year_month->year;
      r.captured_month = year_month->month;
    }
    r.received_bytes = size;
    r.status = std::string(state::kStatusVerified);
    r.final_path = std::move(final_path);
    r.storage_relative_path = relative;
    r.storage_date_source = "existing_backup_file";
    r.last_saved_received_bytes = size;
    r.last_saved_at_unix = platform::unix_now_seconds();
    r.speed_sample_received_bytes = size;
    r.speed_sample_at_unix_ms = platform::unix_now_millis();
    r.updated_at = r.captured_at.value_or(started_at_);
    return r;
  }

  // On the committer's thread.
  std::expected<void, std::string> merge_batch(std::vector<state::NativeResource>& batch) {
    if (auto available = state::ensure_backup_folder_available(root_); !available) return available;
    auto merged = merge_discovered_media(cell_, batch, &index_connection_);
    if (!merged) return Failure(std::move(merged.error()));
    imported_files_ += merged->added_files;
    state::saturating_add(imported_bytes_, merged->added_bytes);
    const MediaDiscoveryCounters published = counters();
    publish_media_discovery_progress(cell_, published);
    if (hooks_.after_merge) hooks_.after_merge(published);
    return {};
  }

  state::ReceiverStateCell& cell_;
  const std::filesystem::path& root_;
  const MediaDiscoveryFlags& flags_;
  const MediaDiscoveryScanHooks& hooks_;
  KnownFiles known_;
  const std::string started_at_;
  std::vector<std::byte> buffer_;  // one 1 MiB read buffer, reused file after file
  std::vector<state::NativeResource> batch_;  // the batch being filled
  // Counted by the scanning thread; the imported ones by the merging thread alone.
  std::atomic<std::uint64_t> scanned_files_ = 0;
  std::atomic<std::uint64_t> hashed_files_ = 0;
  std::uint64_t imported_files_ = 0;
  std::uint64_t imported_bytes_ = 0;  // saturating
  MergeConnection index_connection_;  // the merges' own, kept for the scan, used on the committer's thread
  MediaDiscoveryCommitter committer_;  // last: its thread ends before the members above go
};

}  // namespace

std::expected<void, std::string> scan_backup_space_media(state::ReceiverStateCell& cell,
                                                         const std::filesystem::path& backup_root,
                                                         const std::filesystem::path& database_path,
                                                         const MediaDiscoveryFlags& flags,
                                                         const MediaDiscoveryScanHooks& hooks) {
  if (!cell.lock()) return Failure(std::string("receiver lock failed during media discovery"));
  if (!is_real_folder(backup_root)) return Failure(std::string(state::kBackupFolderUnavailable));
  auto known = read_known_files(database_path);
  if (!known) return Failure(std::move(known.error()));
  return Scan(cell, backup_root, flags, hooks, std::move(*known)).run();
}

}  // namespace corvanta::native_receiver::library
