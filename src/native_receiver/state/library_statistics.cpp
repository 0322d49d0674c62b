// Counters of a set of resources (ResourceStatistics) and the orders of the
// library lists.
#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "native_receiver/state/library_index.h"
#include "native_receiver/state/resource_rows.h"
#include "native_receiver/state/saturating_count.h"

namespace corvanta::native_receiver::state {
namespace {

// The errors with which a library audit marks a resource failed.
constexpr std::array<std::string_view, 4> kAuditFailureErrors = {
    "resource is outside the backup space",
    "backup space is unavailable",
    "final file is missing",
    "resource audit failed",
};

// Only a real, positive rate of a resource in transfer counts towards the speed.
std::optional<double> counted_speed(const NativeResource& resource) {
  if (!is_in_transfer_status(resource.status)) return std::nullopt;
  double speed = resource.bytes_per_second;
  // A NaN or infinite value would spoil the shared sum for all other resources, and subtracting it
  // later could not restore them. The negated comparison also refuses zero and negative rates.
  if (!std::isfinite(speed) || !(speed > 0.0)) return std::nullopt;
  return speed;
}

// Returns the counter itself, so that adding and removing pick it by the same rule. A kind other
// than photo or video falls under other_count.
std::uint64_t& kind_counter(ResourceStatistics& statistics, const NativeResource& resource) {
  std::string kind = classify_resource_kind(resource.media_type, resource.resource_type);
  if (kind == "photo") return statistics.photo_count;
  if (kind == "video") return statistics.video_count;
  return statistics.other_count;
}

// Lowers a text's count; the entry goes when it was 1 or less. Absent texts stay absent.
void release_map_count(std::map<std::string, std::uint64_t>& counts, const std::string& text) {
  auto it = counts.find(text);
  if (it == counts.end()) return;
  if (it->second <= 1) {
    counts.erase(it);
  } else {
    --it->second;
  }
}

// Call this after each change to updated_at_counts. The map is ordered by text, so its last key is
// the latest time. Keeping a count for each time lets the previous latest come back on removal:
// with 10, 12 and 12 held, taking out one 12 leaves 12 as the latest, and taking out the other
// gives 10.
void refresh_latest_updated_at(ResourceStatistics& statistics) {
  if (statistics.updated_at_counts.empty()) {
    statistics.latest_updated_at.reset();
  } else {
    statistics.latest_updated_at = statistics.updated_at_counts.rbegin()->first;
  }
}

// An empty path counts as not stored, just like an absent one.
bool has_final_path(const NativeResource& resource) {
  return resource.final_path.has_value() && !resource.final_path->empty();
}

}  // namespace

// The error text must equal one of the listed texts in full. The status is not looked at here; the
// statistics functions ask only for failed resources.
bool is_audit_failure(const NativeResource& resource) {
  return resource.error.has_value() &&
         std::ranges::find(kAuditFailureErrors, std::string_view(*resource.error)) !=
             kAuditFailureErrors.end();
}

void add_resource_statistics(ResourceStatistics& statistics, const NativeResource& resource) {
  ++statistics.resource_count;
  saturating_add(statistics.received_bytes, resource.received_bytes);
  // More bytes may have been received than the resource's size. With 120 received for a size of
  // 100, received_bytes grows by 120 but the capped sum only by 100, so the excess cannot make up
  // for bytes another resource still lacks.
  saturating_add(statistics.capped_received_bytes,
                 std::min(resource.received_bytes, resource.size));
  saturating_add(statistics.total_bytes, resource.size);
  if (has_final_path(resource)) ++statistics.stored_count;
  ++kind_counter(statistics, resource);
  ++statistics.updated_at_counts[resource.updated_at];
  refresh_latest_updated_at(statistics);

  if (resource.status == kStatusFailed) {
    ++statistics.failed_count;
    // The audit failures are a part of failed_count, not a separate group beside it.
    if (is_audit_failure(resource)) ++statistics.audit_failed_count;
  } else if (resource.status == kStatusVerified) {
    ++statistics.verified_count;
    saturating_add(statistics.verified_bytes, resource.size);
  } else if (is_in_transfer_status(resource.status)) {
    ++statistics.active_count;
    if (auto speed = counted_speed(resource)) statistics.bytes_per_second += *speed;
  } else {
    // A status that matches none of the branches above also lands here, so the four groups
    // together cover every resource; status_counts keeps the exact text.
    ++statistics.pending_count;
  }
  ++statistics.status_counts[resource.status];
}

// Mirrors add_resource_statistics and must be given the record with the values it was added with:
// the status, kind, sizes, speed and updated_at choose which counters are lowered and by how much.
void remove_resource_statistics(ResourceStatistics& statistics, const NativeResource& resource) {
  saturating_sub(statistics.resource_count, 1);
  saturating_sub(statistics.received_bytes, resource.received_bytes);
  saturating_sub(statistics.capped_received_bytes,
                 std::min(resource.received_bytes, resource.size));
  saturating_sub(statistics.total_bytes, resource.size);
  if (has_final_path(resource)) saturating_sub(statistics.stored_count, 1);
  saturating_sub(kind_counter(statistics, resource), 1);
  release_map_count(statistics.updated_at_counts, resource.updated_at);
  refresh_latest_updated_at(statistics);

  if (resource.status == kStatusFailed) {
    saturating_sub(statistics.failed_count, 1);
    if (is_audit_failure(resource)) saturating_sub(statistics.audit_failed_count, 1);
  } else if (resource.status == kStatusVerified) {
    saturating_sub(statistics.verified_count, 1);
    saturating_sub(statistics.verified_bytes, resource.size);
  } else if (is_in_transfer_status(resource.status)) {
    saturating_sub(statistics.active_count, 1);
    if (auto speed = counted_speed(resource)) {
      // Floating-point rounding can leave the sum slightly below zero after the last speed is
      // taken out, so such a rest becomes 0.
      double rest = statistics.bytes_per_second - *speed;
      statistics.bytes_per_second = rest > 0.0 ? rest : 0.0;
    }
  } else {
    saturating_sub(statistics.pending_count, 1);
  }
  release_map_count(statistics.status_counts, resource.status);
}

// The comparison of updated_at is turned round to put the newest first. The resource id comes last
// so that two resources with equal rank and time remain different keys; without it a std::set
// would drop one of them.
bool LibrarySortKey::operator<(const LibrarySortKey& other) const {
  if (status_rank != other.status_rank) return status_rank < other.status_rank;
  if (updated_at != other.updated_at) return updated_at > other.updated_at;
  return resource_id < other.resource_id;
}

// The same order without the rank, so pending resources and those in transfer are mixed by time
// alone.
bool UnfinishedResourceKey::operator<(const UnfinishedResourceKey& other) const {
  if (updated_at != other.updated_at) return updated_at > other.updated_at;
  return resource_id < other.resource_id;
}

// Resources in transfer come first, then pending, failed and verified ones. The key changes with
// the status and updated_at, so a listed entry can be erased only with a key built from the record
// as it was when listed.
LibrarySortKey library_sort_key(const NativeResource& resource) {
  // The rank for any other status, which sorts after all the known ones.
  std::uint8_t rank = 4;
  if (is_in_transfer_status(resource.status)) {
    rank = 0;
  } else if (resource.status == kStatusPending) {
    rank = 1;
  } else if (resource.status == kStatusFailed) {
    rank = 2;
  } else if (resource.status == kStatusVerified) {
    rank = 3;
  }
  return LibrarySortKey{rank, resource.updated_at, resource.resource_id};
}

}  // namespace corvanta::native_receiver::state
