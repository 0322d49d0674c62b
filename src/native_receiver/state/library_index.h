// The in-memory summary of a running receiver's resources: counts and byte totals
// by status, kind and storage, per upload and overall, the unfinished resources,
// known paths, reported deletions and duplicate lookups. Lives in the receiver
// state and is read and changed only under the receiver lock; never stored.
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <set>
#include <string>
#include <vector>

#include "native_receiver/state/native_receiver_persist.h"
#include "native_receiver/state/native_resource.h"

namespace corvanta::native_receiver::state {

struct ResourceStatistics {
  std::uint64_t resource_count = 0;
  std::uint64_t verified_count = 0;
  std::uint64_t verified_bytes = 0;
  std::uint64_t pending_count = 0;
  std::uint64_t active_count = 0;
  std::uint64_t failed_count = 0;
  std::uint64_t audit_failed_count = 0;
  std::uint64_t received_bytes = 0;
  std::uint64_t capped_received_bytes = 0;
  std::uint64_t total_bytes = 0;
  double bytes_per_second = 0.0;
  std::uint64_t stored_count = 0;
  std::uint64_t photo_count = 0;
  std::uint64_t video_count = 0;
  std::uint64_t other_count = 0;
  std::map<std::string, std::uint64_t> status_counts;
  std::map<std::string, std::uint64_t> updated_at_counts;
  std::optional<std::string> latest_updated_at;

  bool operator==(const ResourceStatistics&) const = default;
};

// Rank ascending, then updated_at newest first, then resource id ascending.
struct LibrarySortKey {
  std::uint8_t status_rank = 4;
  std::string updated_at;
  std::string resource_id;

  bool operator==(const LibrarySortKey&) const = default;
  bool operator<(const LibrarySortKey& other) const;
};

// updated_at newest first, then resource id ascending.
struct UnfinishedResourceKey {
  std::string updated_at;
  std::string resource_id;

  bool operator==(const UnfinishedResourceKey&) const = default;
  bool operator<(const UnfinishedResourceKey& other) const;
};

struct AssetDedupKey {
  std::string device_id;
  std::string asset_id;
  std::string resource_type;
  std::string sha256;
  std::uint64_t size = 0;

  auto operator<=>(const AssetDedupKey&) const = default;
};

struct ContentDedupKey {
  std::string device_id;
  std::string resource_type;
  std::string sha256;
  std::uint64_t size = 0;

  auto operator<=>(const ContentDedupKey&) const = default;
};

// Text -> number of resources that hold it; present exactly while above 0.
using CountedKeySet = std::map<std::string, std::uint64_t>;

struct ReceiverLibraryIndex {
  ResourceStatistics totals;
  std::optional<std::string> active_upload_id;
  std::optional<std::string> active_upload_started_at;
  std::optional<std::string> latest_upload_at;
  std::map<std::string, ResourceStatistics> upload_statistics;
  std::map<std::string, std::set<LibrarySortKey>> upload_resources;
  std::set<UnfinishedResourceKey> unfinished_resources;
  std::set<std::string> removed_resource_ids;
  std::uint64_t removed_count = 0;
  std::uint64_t verified_on_device_count = 0;
  std::uint64_t verified_on_device_bytes = 0;
  CountedKeySet final_path_refs;
  CountedKeySet verified_final_path_refs;
  std::uint64_t verified_file_bytes = 0;
  CountedKeySet relative_path_refs;
  std::map<AssetDedupKey, std::set<std::string>> asset_duplicates;
  std::map<ContentDedupKey, std::set<std::string>> content_duplicates;

  bool operator==(const ReceiverLibraryIndex&) const = default;
};

using UploadMap = std::map<std::string, NativeUpload>;
using ResourceMap = std::map<std::string, NativeResource>;

// Whether the resource's error is one that an audit marks a filed resource with:
// the record still stands for media in the backup space.
bool is_audit_failure(const NativeResource& resource);

// The operations (all with the receiver lock held by the caller).
ReceiverLibraryIndex new_library_index();
void add_resource_statistics(ResourceStatistics& statistics, const NativeResource& resource);
void remove_resource_statistics(ResourceStatistics& statistics, const NativeResource& resource);
bool retain_counted_key(CountedKeySet& set, const std::optional<std::string>& text);
bool release_counted_key(CountedKeySet& set, const std::optional<std::string>& text);
LibrarySortKey library_sort_key(const NativeResource& resource);
std::optional<AssetDedupKey> build_asset_dedup_key(const NativeResource& resource, const UploadMap& uploads);
std::optional<ContentDedupKey> build_content_dedup_key(const NativeResource& resource,
                                                       const UploadMap& uploads);
void add_resource_to_library_index(ReceiverLibraryIndex& index, const NativeResource& resource,
                                   const UploadMap& uploads);
void replace_resource_in_library_index(ReceiverLibraryIndex& index, const NativeResource& old_resource,
                                       const NativeResource* new_resource, const UploadMap& uploads);
void rebuild_library_index(ReceiverLibraryIndex& index, const ResourceMap& resources,
                           const UploadMap& uploads,
                           const std::vector<NativeCleanupEvent>& cleanup_events);
void reindex_resource(ReceiverLibraryIndex& index, const ResourceMap& resources,
                      const UploadMap& uploads, const NativeResource& previous);
// Does file-system metadata reads and hashing. A copy of the first resource, in
// ascending id order, whose final file is still a verified copy of the content.
std::optional<NativeResource> find_existing_resource_for_asset(const ReceiverLibraryIndex& index,
                                                               const ResourceMap& resources,
                                                               const std::filesystem::path& backup_root,
                                                               const ContentDedupKey& key);
// The two halves of that search, so that the hashing can run without the
// receiver lock: copies of the resources filed under the key, in ascending id
// order (needs the lock), then the first of them whose final file is still a
// verified copy of the content (reads files; no lock).
std::vector<NativeResource> content_duplicate_candidates(const ReceiverLibraryIndex& index,
                                                         const ResourceMap& resources,
                                                         const ContentDedupKey& key);
std::optional<NativeResource> first_intact_duplicate(std::span<const NativeResource> candidates,
                                                     const std::filesystem::path& backup_root,
                                                     const ContentDedupKey& key);
bool verified_file_matches(const std::filesystem::path& backup_root, const std::string& path,
                           std::uint64_t expected_size, const std::string& expected_sha256);

}  // namespace corvanta::native_receiver::state
