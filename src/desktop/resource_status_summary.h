// The per-resource counters of a backup space's local status: summed from the
// stored columns of its index, with only the payloads that the status shows or
// that decide a count read in full (or folded from an older JSON index one
// resource at a time), and the order of the active-resource list it shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "native_receiver/state/native_resource.h"
#include "native_receiver/state/space_status.h"

namespace corvanta::desktop {

inline constexpr std::size_t kListedActiveResourceLimit = 12;

struct ResourceStatusSummary {
  std::uint64_t resource_count = 0;
  std::uint64_t audit_failed_resource_count = 0;
  std::optional<std::string> active_upload_id;  // input: the upload looked at closely
  std::uint64_t total_bytes = 0;
  std::uint64_t received_bytes = 0;
  std::uint64_t active_upload_audit_failed_resource_count = 0;
  std::uint64_t active_upload_resource_count = 0;
  std::uint64_t active_upload_total_bytes = 0;
  std::uint64_t active_upload_received_bytes = 0;  // each capped at its size
  std::optional<std::string> active_upload_updated_at;
  std::uint64_t active_upload_completed_resource_count = 0;
  std::uint64_t active_upload_uploading_resource_count = 0;
  double active_upload_bytes_per_second = 0.0;
  std::uint64_t active_upload_failed_resource_count = 0;
  std::uint64_t active_upload_pending_resource_count = 0;
  std::uint64_t verified_resource_count = 0;
  std::uint64_t verified_bytes = 0;
  std::uint64_t uploading_resource_count = 0;
  double active_resource_bytes_per_second = 0.0;
  std::uint64_t failed_resource_count = 0;
  std::uint64_t pending_resource_count = 0;
  std::optional<std::string> active_resource_updated_at;
  std::optional<std::string> active_resource_name;
  std::uint64_t active_resource_received_bytes = 0;
  std::uint64_t active_resource_total_bytes = 0;
  std::optional<std::string> active_resource_started_at;
  std::vector<native_receiver::state::ActiveResource> active_resources;
};

// Adds one resource payload. Texts are trimmed, sizes count only as non-negative
// integers, a rate only when positive and finite; status words are exact. The
// same as its group of one and then its details.
void add_resource_to_status_summary(ResourceStatusSummary& summary, const nlohmann::json& resource);

// Adds the counts and byte sums of a group of resources (status and upload id
// trimmed here) and the active upload's latest update.
void add_resource_group_to_status_summary(ResourceStatusSummary& summary,
                                          const native_receiver::state::ResourceGroupRow& group);

// Adds what only a payload tells: an audit finding, a rate, the active resource
// and an entry of the active upload's list.
void add_resource_details_to_status_summary(ResourceStatusSummary& summary, const nlohmann::json& resource);

// The summary of a snapshot's resources: the sums of the stored columns by upload
// and status, and the payloads of the failed and in-transfer rows, of the newest
// unfinished row of each status and of the newest twelve of each listed status
// of the active upload, each read once and added in resource id order. Equal to
// folding every payload, except that a damaged payload fails the summary only
// when it is one of those read. A snapshot of an older JSON index, or whose sums
// exceed SQLite's range, is folded resource by resource.
[[nodiscard]] std::expected<void, std::string> summarize_indexed_resources(
    native_receiver::state::SpaceIndexSnapshot& snapshot, ResourceStatusSummary& summary);

// "uploading" first, then "pending", "failed", "verified" and every other status;
// within a rank the later "updated_at" first.
bool active_resource_precedes(const native_receiver::state::ActiveResource& a,
                              const native_receiver::state::ActiveResource& b);

// The stable sort by active_resource_precedes, cut to 12 entries.
void order_active_resources(std::vector<native_receiver::state::ActiveResource>& resources);

}  // namespace corvanta::desktop
