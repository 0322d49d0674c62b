// Keeping the library index current: adding and taking out one resource, the
// full rebuild, the duplicate keys and the search for a reusable verified copy.
#include "native_receiver/state/library_index.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "native_receiver/state/archive_rule.h"
#include "native_receiver/state/ascii_text.h"
#include "native_receiver/state/file_hash.h"
#include "native_receiver/state/path_containment.h"
#include "native_receiver/state/saturating_count.h"
#include "native_receiver/state/verified_copy.h"
#include "platform/text_trim.h"

namespace corvanta::native_receiver::state {
namespace {

// An absent path gives no key, and retain_counted_key and release_counted_key both ignore that.
// Adding and taking out must build their keys through this function alike, or a release would miss
// the entry its retain made.
std::optional<std::string> forward_slash_key(const std::optional<std::string>& path) {
  if (!path.has_value()) return std::nullopt;
  return path_text_with_forward_slashes(std::filesystem::path(*path));
}

// The statuses that the per-upload library lists hold.
bool is_listed_status(std::string_view status) {
  // A resource with a status outside this set still counts in the statistics but appears in no
  // upload list.
  return status == kStatusPending || status == kStatusVerified || status == kStatusFailed ||
         is_in_transfer_status(status);
}

// Decides which resources enter unfinished_resources; a failed resource is listed for its upload
// but does not count as unfinished.
bool is_unfinished_status(std::string_view status) {
  return status == kStatusPending || is_in_transfer_status(status);
}

// 64 digits of 4 bits each make the 256 bits of the checksum, so a shortened or empty text is
// refused before it can serve as a key.
bool is_sha256_hex(std::string_view text) {
  return text.size() == 64 && std::ranges::all_of(text, is_ascii_hex_digit);
}

// The trimmed device, type and lower-cased checksum that both duplicate keys
// share; none when the resource cannot be matched by content.
struct ContentFields {
  std::string device_id;
  std::string resource_type;
  std::string sha256;
};

std::optional<ContentFields> content_fields(const NativeResource& resource,
                                            const UploadMap& uploads) {
  // The device is known only through the upload, so a resource whose upload is not in the map gets
  // no duplicate key. The upload must therefore be in the map, with the same device_id, both when
  // a resource is added and when it is taken out.
  auto upload = uploads.find(resource.upload_id);
  if (upload == uploads.end()) return std::nullopt;
  ContentFields fields{std::string(platform::trim_unicode(upload->second.device_id)),
                       std::string(platform::trim_unicode(resource.resource_type)),
                       ascii_lowercase(platform::trim_unicode(resource.sha256))};
  // An empty device or type, a malformed checksum or a size of 0 would let unrelated resources
  // share a key, so such a resource is never matched by content.
  if (!is_sha256_hex(fields.sha256) || fields.resource_type.empty() || fields.device_id.empty() ||
      resource.size == 0) {
    return std::nullopt;
  }
  return fields;
}

template <typename Key>
void erase_from_duplicates(std::map<Key, std::set<std::string>>& duplicates, const Key& key,
                           const std::string& resource_id) {
  auto entry = duplicates.find(key);
  if (entry == duplicates.end()) return;
  entry->second.erase(resource_id);
  // Dropping the emptied set keeps the map to keys that at least one resource still holds.
  if (entry->second.empty()) duplicates.erase(entry);
}

// The same verified resource is still a sound copy of the key's content.
bool resource_file_still_valid(const NativeResource& resource,
                               const std::filesystem::path& backup_root, const ContentDedupKey& key,
                               std::set<std::string>& tried_paths) {
  // The cheap checks on the record come first, and the file is hashed last.
  if (!state::is_verified_copy_present(resource, backup_root)) return false;
  if (!resource.final_path.has_value()) return false;
  // The search ends at the first success, so a path that was already tried has failed for this
  // same key. A second resource with that path is skipped instead of hashing the file again.
  if (!tried_paths.insert(*resource.final_path).second) return false;
  return verified_file_matches(backup_root, *resource.final_path, key.size, key.sha256);
}

}  // namespace

ReceiverLibraryIndex new_library_index() { return ReceiverLibraryIndex{}; }

// Counts one more holder of the text and returns true only for the first one. The caller uses that
// to count a shared file's bytes once. Absent or empty text is not counted and gives false.
bool retain_counted_key(CountedKeySet& set, const std::optional<std::string>& text) {
  if (!text.has_value() || text->empty()) return false;
  auto [entry, created] = set.try_emplace(*text, 0);
  ++entry->second;
  return created;
}

// The mirror of retain_counted_key: true only when the last holder goes. A text retained twice
// gives false on the first release, with the count falling from 2 to 1, and true on the second,
// which erases the entry. Unknown, absent or empty text changes nothing.
bool release_counted_key(CountedKeySet& set, const std::optional<std::string>& text) {
  if (!text.has_value() || text->empty()) return false;
  auto entry = set.find(*text);
  if (entry == set.end()) return false;
  if (entry->second <= 1) {
    set.erase(entry);
    return true;
  }
  --entry->second;
  return false;
}

// The content key narrowed by the asset id, so a resource without an asset id gets no key here but
// may still get a content key.
std::optional<AssetDedupKey> build_asset_dedup_key(const NativeResource& resource,
                                                   const UploadMap& uploads) {
  auto fields = content_fields(resource, uploads);
  if (!fields) return std::nullopt;
  std::string asset_id(platform::trim_unicode(resource.asset_id));
  if (asset_id.empty()) return std::nullopt;
  return AssetDedupKey{std::move(fields->device_id), std::move(asset_id),
                       std::move(fields->resource_type), std::move(fields->sha256), resource.size};
}

// Leaves the asset id out, so equal content from one device matches even when it was sent under
// another asset id.
std::optional<ContentDedupKey> build_content_dedup_key(const NativeResource& resource,
                                                       const UploadMap& uploads) {
  auto fields = content_fields(resource, uploads);
  if (!fields) return std::nullopt;
  return ContentDedupKey{std::move(fields->device_id), std::move(fields->resource_type),
                         std::move(fields->sha256), resource.size};
}

// Call this once for each resource, with removed_resource_ids already filled, because the counters
// and the asset duplicates depend on whether the id is in it.
void add_resource_to_library_index(ReceiverLibraryIndex& index, const NativeResource& resource,
                                   const UploadMap& uploads) {
  const bool verified = resource.status == kStatusVerified;
  const bool removed = index.removed_resource_ids.contains(resource.resource_id);

  std::optional<std::string> path_key = forward_slash_key(resource.final_path);
  // Bytes are added only for the first verified resource with this path. Two verified resources of
  // 500 bytes that share one final path add 500 to verified_file_bytes, not 1000, while the
  // statistics below count both.
  if (verified && retain_counted_key(index.verified_final_path_refs, path_key)) {
    saturating_add(index.verified_file_bytes, resource.size);
  }
  retain_counted_key(index.final_path_refs, path_key);
  retain_counted_key(index.relative_path_refs, forward_slash_key(resource.storage_relative_path));

  // Resources of the legacy import stay out of the on-device and removed counters. For the others
  // a reported removal takes precedence: a verified resource that was removed raises removed_count
  // alone.
  if (resource.upload_id != kLegacyImportUploadId) {
    if (removed) {
      ++index.removed_count;
    } else if (verified) {
      ++index.verified_on_device_count;
      saturating_add(index.verified_on_device_bytes, resource.size);
    }
  }

  add_resource_statistics(index.totals, resource);
  add_resource_statistics(index.upload_statistics[resource.upload_id], resource);

  if (is_listed_status(resource.status)) {
    index.upload_resources[resource.upload_id].insert(library_sort_key(resource));
  }
  if (is_unfinished_status(resource.status)) {
    index.unfinished_resources.insert(
        UnfinishedResourceKey{resource.updated_at, resource.resource_id});
  }

  if (verified) {
    // A removed resource is kept out of the asset duplicates but still enters the content
    // duplicates below, so find_existing_resource_for_asset can go on offering its filed copy.
    if (!removed) {
      if (auto key = build_asset_dedup_key(resource, uploads)) {
        index.asset_duplicates[*key].insert(resource.resource_id);
      }
    }
    if (auto key = build_content_dedup_key(resource, uploads)) {
      index.content_duplicates[*key].insert(resource.resource_id);
    }
  }
}

// Undoes add_resource_to_library_index step by step, then adds the new record if there is one; a
// null new_resource means plain removal. The old record must hold exactly the values it was added
// with, because its keys, byte counts and list positions are all derived from it again.
void replace_resource_in_library_index(ReceiverLibraryIndex& index, const NativeResource& old,
                                       const NativeResource* new_resource,
                                       const UploadMap& uploads) {
  const bool verified = old.status == kStatusVerified;

  std::optional<std::string> path_key = forward_slash_key(old.final_path);
  if (verified && release_counted_key(index.verified_final_path_refs, path_key)) {
    saturating_sub(index.verified_file_bytes, old.size);
  }
  release_counted_key(index.final_path_refs, path_key);
  release_counted_key(index.relative_path_refs, forward_slash_key(old.storage_relative_path));

  if (old.upload_id != kLegacyImportUploadId) {
    // This has to take the same branch as when the resource was added, so the id must not enter or
    // leave removed_resource_ids in between; otherwise the wrong counter is lowered.
    if (index.removed_resource_ids.contains(old.resource_id)) {
      saturating_sub(index.removed_count, 1);
    } else if (verified) {
      saturating_sub(index.verified_on_device_count, 1);
      saturating_sub(index.verified_on_device_bytes, old.size);
    }
  }

  remove_resource_statistics(index.totals, old);
  if (auto entry = index.upload_statistics.find(old.upload_id);
      entry != index.upload_statistics.end()) {
    remove_resource_statistics(entry->second, old);
    if (entry->second.resource_count == 0) index.upload_statistics.erase(entry);
  }

  if (auto entry = index.upload_resources.find(old.upload_id);
      entry != index.upload_resources.end()) {
    // The sort key contains the status rank and updated_at, so only the old values find the entry
    // in the set.
    entry->second.erase(library_sort_key(old));
  }
  // No status check is needed here, as erasing a key that is not in the set does nothing.
  index.unfinished_resources.erase(UnfinishedResourceKey{old.updated_at, old.resource_id});

  if (verified) {
    // Removed ids are not tested as they are when adding: where no asset entry was made,
    // erase_from_duplicates finds nothing to erase.
    if (auto key = build_asset_dedup_key(old, uploads)) {
      erase_from_duplicates(index.asset_duplicates, *key, old.resource_id);
    }
    if (auto key = build_content_dedup_key(old, uploads)) {
      erase_from_duplicates(index.content_duplicates, *key, old.resource_id);
    }
  }

  if (new_resource != nullptr) add_resource_to_library_index(index, *new_resource, uploads);
}

void rebuild_library_index(ReceiverLibraryIndex& index, const ResourceMap& resources,
                           const UploadMap& uploads,
                           const std::vector<NativeCleanupEvent>& cleanup_events) {
  // Starting from an empty index also clears the three latest-upload fields, which stay empty when
  // there are no uploads.
  index = new_library_index();
  // The removed ids must be complete before the first resource is added, since each add looks its
  // own id up there. An id named by several events is held once.
  for (const NativeCleanupEvent& event : cleanup_events) {
    index.removed_resource_ids.insert(event.resource_ids.begin(), event.resource_ids.end());
  }

  const NativeUpload* latest = nullptr;
  for (const auto& [id, upload] : uploads) {
    // The greatest created_at wins, and a tie goes to the greater upload_id, so the choice does
    // not depend on the order of the map.
    if (latest == nullptr || upload.created_at > latest->created_at ||
        (upload.created_at == latest->created_at && upload.upload_id > latest->upload_id)) {
      latest = &upload;
    }
  }
  if (latest != nullptr) {
    index.active_upload_id = latest->upload_id;
    index.active_upload_started_at = latest->created_at;
    index.latest_upload_at = latest->created_at;
  }

  for (const auto& [id, resource] : resources)
    add_resource_to_library_index(index, resource, uploads);
}

// Call this after the resource map has changed, with a copy of the record as it was before. An id
// that is no longer in the map is only taken out of the index.
void reindex_resource(ReceiverLibraryIndex& index, const ResourceMap& resources,
                      const UploadMap& uploads, const NativeResource& previous) {
  auto current = resources.find(previous.resource_id);
  replace_resource_in_library_index(
      index, previous, current == resources.end() ? nullptr : &current->second, uploads);
}

// Runs both halves in one go, hashing included. A caller that must not keep the receiver lock
// while files are read calls the two halves itself.
std::optional<NativeResource> find_existing_resource_for_asset(
    const ReceiverLibraryIndex& index, const ResourceMap& resources,
    const std::filesystem::path& backup_root, const ContentDedupKey& key) {
  return first_intact_duplicate(content_duplicate_candidates(index, resources, key), backup_root, key);
}

std::vector<NativeResource> content_duplicate_candidates(const ReceiverLibraryIndex& index,
                                                         const ResourceMap& resources,
                                                         const ContentDedupKey& key) {
  std::vector<NativeResource> candidates;
  auto entry = index.content_duplicates.find(key);
  if (entry == index.content_duplicates.end()) return candidates;
  for (const std::string& resource_id : entry->second) {
    // An id without a record in the map is skipped. The records are copied, so the result stays
    // usable after the lock is released and the map changes.
    if (auto resource = resources.find(resource_id); resource != resources.end()) {
      candidates.push_back(resource->second);
    }
  }
  return candidates;
}

std::optional<NativeResource> first_intact_duplicate(std::span<const NativeResource> candidates,
                                                     const std::filesystem::path& backup_root,
                                                     const ContentDedupKey& key) {
  // Shared by all candidates of this one search, so that each path is tried at most once.
  std::set<std::string> tried_paths;
  for (const NativeResource& resource : candidates) {
    if (resource_file_still_valid(resource, backup_root, key, tried_paths)) return resource;
  }
  return std::nullopt;
}

// The checks run from cheap to costly: location, file type, size, then the hash of the whole file.
// Any error counts as no match.
bool verified_file_matches(const std::filesystem::path& backup_root, const std::string& path,
                           std::uint64_t expected_size, const std::string& expected_sha256) {
  std::error_code error;
  std::filesystem::path root = std::filesystem::canonical(backup_root, error);
  if (error) return false;
  // Both paths are resolved before they are compared, because a link below the root may lead
  // elsewhere: root/a.jpg pointing to /other/a.jpg resolves to the latter and is refused. A
  // missing file fails here.
  std::filesystem::path file = std::filesystem::canonical(std::filesystem::path(path), error);
  if (error) return false;
  if (!path_is_within(file, root)) return false;

  struct stat info {};
  // Refuses folders and devices, and also a link that took the file's place after the path was
  // resolved, since lstat does not follow it.
  if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (static_cast<std::uint64_t>(info.st_size) != expected_size) return false;

  auto digest = sha256_file_hex(file);
  // The texts are compared byte for byte, so the expected checksum must be in the same letter case
  // as the digest; content_fields lower-cases the one in a key.
  return digest.has_value() && *digest == expected_sha256;
}

}  // namespace corvanta::native_receiver::state
