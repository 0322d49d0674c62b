/*
 * Condenses the resources of a backup space into one status summary. Grouped sums feed the
 * counters, while single payloads feed what sums cannot give: rates, audit findings, the list of
 * active resources and the one being sent. With an index connection and readable groups, only
 * selected payloads are loaded; otherwise each resource passes through both steps by itself.
 * `active_upload_id` must be set beforehand, because it is compared while adding. Sorting and
 * cutting the list is a separate step after the summary is filled.
 */
#include "desktop/resource_status_summary.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <string_view>

#include "native_receiver/state/saturating_count.h"
#include "platform/text_trim.h"

namespace corvanta::desktop {
namespace {

using native_receiver::state::ActiveResource;
using native_receiver::state::is_in_transfer_status;

// Compared byte for byte with a failed resource's error, so a reworded error text no longer counts
// as an audit finding unless it is changed here too.
constexpr std::array<std::string_view, 4> kAuditFailureErrors = {
    "resource is outside the backup space",
    "backup space is unavailable",
    "final file is missing",
    "resource audit failed",
};

// Resources of the active upload with any other status still enter the counts but are not listed
// one by one.
constexpr std::array<std::string_view, 6> kListedStatuses = {"failed",    "pending",   "verified",
                                                             "uploading", "verifying", "committing"};

// The pointer refers into `object` and is valid only as long as that is. A member holding JSON
// null gives a non-null pointer, so callers still check the type.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The member's text, trimmed; empty when missing or no text.
std::string trimmed_text(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = member(object, key);
  if (value == nullptr || !value->is_string()) return {};
  return std::string(platform::trim_unicode(value->get_ref<const std::string&>()));
}

std::optional<std::string> present_text(const nlohmann::json& object, std::string_view key) {
  std::string text = trimmed_text(object, key);
  if (text.empty()) return std::nullopt;
  return text;
}

// A non-negative integer; 10.0, a text or -1 count 0.
std::uint64_t byte_count(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = member(object, key);
  if (value == nullptr) return 0;
  // Tested before the signed case because `is_number_integer` is also true for unsigned values,
  // and one above the int64 range would turn negative there and count 0.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer()) {
    const std::int64_t signed_value = value->get<std::int64_t>();
    return signed_value > 0 ? static_cast<std::uint64_t>(signed_value) : 0;
  }
  return 0;
}

double counted_rate(const nlohmann::json& object) {
  const nlohmann::json* value = member(object, "bytes_per_second");
  if (value == nullptr || !value->is_number()) return 0.0;
  const double rate = value->get<double>();
  // One infinite or NaN rate would spoil the whole sum, so such values and negative ones count as
  // 0.
  return std::isfinite(rate) && rate > 0.0 ? rate : 0.0;
}

bool is_audit_finding(std::string_view status, const nlohmann::json& resource) {
  if (status != "failed") return false;
  const nlohmann::json* error = member(resource, "error");
  if (error == nullptr || !error->is_string()) return false;
  return std::ranges::find(kAuditFailureErrors, error->get_ref<const std::string&>()) != kAuditFailureErrors.end();
}

// Compares text, so it follows time only if the timestamps share one fixed-width format and time
// zone. Equal values are not later, which keeps the one already held.
bool later(const std::optional<std::string>& current, const std::string& candidate) {
  return !current || *current < candidate;
}

// A lower rank is listed earlier. "verifying", "committing" and unknown statuses share the last
// rank, after "verified".
int status_rank(std::string_view status) {
  if (status == "uploading") return 0;
  if (status == "pending") return 1;
  if (status == "failed") return 2;
  if (status == "verified") return 3;
  return 4;
}

// The resource that the status names as the one being sent: committing, or not
// yet complete while pending or in transfer.
bool is_active_resource_candidate(std::string_view status, std::uint64_t received, std::uint64_t size) {
  // An "uploading" resource with 100 of 100 bytes received is no candidate, but a "committing" one
  // with the same numbers is.
  return status == "committing" ||
         ((status == "pending" || status == "uploading" || status == "verifying") && received < size);
}

void add(std::uint64_t& counter, std::uint64_t value) {
  native_receiver::state::saturating_add(counter, value);
}

}  // namespace

void add_resource_group_to_status_summary(ResourceStatusSummary& summary,
                                          const native_receiver::state::ResourceGroupRow& group) {
  const std::string_view status = platform::trim_unicode(group.status);
  // Only the group's side is trimmed, so `active_upload_id` has to be held in trimmed form to
  // match.
  const bool in_active_upload =
      summary.active_upload_id && *summary.active_upload_id == platform::trim_unicode(group.upload_id);
  const bool in_transfer = is_in_transfer_status(status);
  const std::uint64_t count = group.resource_count;

  add(summary.resource_count, count);
  add(summary.total_bytes, group.total_bytes);
  add(summary.received_bytes, group.received_bytes);

  if (in_active_upload) {
    add(summary.active_upload_resource_count, count);
    add(summary.active_upload_total_bytes, group.total_bytes);
    // Uses the capped sum, unlike the overall counter above. A resource of size 100 with 130 bytes
    // received adds 130 there but 100 here, which keeps the upload's progress from passing its
    // total.
    add(summary.active_upload_received_bytes, group.capped_received_bytes);
    const std::string latest(platform::trim_unicode(group.latest_updated_at));
    if (!latest.empty() && later(summary.active_upload_updated_at, latest)) summary.active_upload_updated_at = latest;
    if (status == "failed") {
      add(summary.active_upload_failed_resource_count, count);
    } else if (status == "verified") {
      add(summary.active_upload_completed_resource_count, count);
    } else if (in_transfer) {
      add(summary.active_upload_uploading_resource_count, count);
    } else {
      add(summary.active_upload_pending_resource_count, count);
    }
  }

  // Each group lands in exactly one of these four counters, so together they add up to
  // `resource_count` as long as none saturates. An empty or unknown status falls through to
  // pending.
  if (status == "failed") {
    add(summary.failed_resource_count, count);
  } else if (status == "verified") {
    add(summary.verified_resource_count, count);
    add(summary.verified_bytes, group.total_bytes);
  } else if (in_transfer) {
    add(summary.uploading_resource_count, count);
  } else {
    add(summary.pending_resource_count, count);
  }
}

// Leaves the counters filled from groups alone, so it can follow the group step for the same
// resource without counting it twice. Calling it twice for one resource would double its rate, its
// audit finding and its list entry.
void add_resource_details_to_status_summary(ResourceStatusSummary& summary, const nlohmann::json& resource) {
  const std::string status = trimmed_text(resource, "status");
  const std::uint64_t size = byte_count(resource, "size");
  const std::uint64_t received = byte_count(resource, "received_bytes");
  const std::optional<std::string> updated = present_text(resource, "updated_at");
  const std::string upload = trimmed_text(resource, "upload_id");
  const std::uint64_t audit = is_audit_finding(status, resource) ? 1 : 0;
  const bool in_transfer = is_in_transfer_status(status);
  const double rate = counted_rate(resource);
  const bool in_active_upload = summary.active_upload_id && *summary.active_upload_id == upload;

  add(summary.audit_failed_resource_count, audit);
  if (in_transfer) summary.active_resource_bytes_per_second += rate;
  if (in_active_upload) {
    add(summary.active_upload_audit_failed_resource_count, audit);
    if (in_transfer) summary.active_upload_bytes_per_second += rate;
    // The list may grow past its limit here; `order_active_resources` cuts it once all entries are
    // known.
    if (std::ranges::find(kListedStatuses, status) != kListedStatuses.end()) {
      std::string filename = trimmed_text(resource, "filename");
      std::string media_type = trimmed_text(resource, "media_type");
      summary.active_resources.push_back(ActiveResource{
          .resource_id = trimmed_text(resource, "resource_id"),
          .upload_id = upload,
          .filename = filename.empty() ? std::string("Unknown resource") : std::move(filename),
          .media_type = media_type.empty() ? std::string("unknown") : std::move(media_type),
          .status = status,
          .received_bytes = received,
          .size = size,
          .bytes_per_second = rate,
          .updated_at = updated.value_or(std::string()),
      });
    }
  }

  // A resource without `updated_at` can never be chosen, and among equal times the first one
  // handed over stays.
  if (is_active_resource_candidate(status, received, size) && updated &&
      later(summary.active_resource_updated_at, *updated)) {
    // All five fields are replaced together, so a missing filename or start time becomes absent
    // instead of keeping the previous resource's value.
    summary.active_resource_name = present_text(resource, "filename");
    summary.active_resource_received_bytes = received;
    summary.active_resource_total_bytes = size;
    summary.active_resource_started_at = present_text(resource, "started_at");
    summary.active_resource_updated_at = updated;
  }
}

void add_resource_to_status_summary(ResourceStatusSummary& summary, const nlohmann::json& resource) {
  const std::uint64_t size = byte_count(resource, "size");
  const std::uint64_t received = byte_count(resource, "received_bytes");
  // Treats the resource as a group of one. The cap is worked out per resource: size 100 and 130
  // received give 100.
  add_resource_group_to_status_summary(summary, {.upload_id = trimmed_text(resource, "upload_id"),
                                                 .status = trimmed_text(resource, "status"),
                                                 .resource_count = 1,
                                                 .total_bytes = size,
                                                 .received_bytes = received,
                                                 .capped_received_bytes = std::min(size, received),
                                                 .latest_updated_at = trimmed_text(resource, "updated_at")});
  add_resource_details_to_status_summary(summary, resource);
}

std::expected<void, std::string> summarize_indexed_resources(native_receiver::state::SpaceIndexSnapshot& snapshot,
                                                            ResourceStatusSummary& summary) {
  namespace state = native_receiver::state;
  // Any failure to read the groups leads to the slower path below instead of an error. Nothing has
  // been added to the summary yet, so that path starts from the same state.
  auto groups = state::read_resource_groups(snapshot);
  if (!snapshot.connection || !groups) {
    // An older JSON index, or sums beyond SQLite's range: resource by resource.
    return state::summarize_space_resources(
        snapshot, [&summary](const nlohmann::json& resource) { add_resource_to_status_summary(summary, resource); });
  }
  // The rows whose payload the status needs, each once, handed over in resource id order.
  std::map<std::string, nlohmann::json> details;
  auto read = [&](const state::ResourceRowFilter& filter) {
    return state::for_each_matching_resource(snapshot, filter, [&details](std::string&& id, nlohmann::json&& payload) {
      // Several filters can pick the same resource: an "uploading" one in the active upload may
      // match the rate, candidate and list reads. Keying by id keeps a single copy, so its rate is
      // added once and not three times.
      details.insert_or_assign(std::move(id), std::move(payload));
    });
  };
  // Holds the untrimmed status text, since that is what the row filter is given. The status-wide
  // reads cover every upload, so ten uploads with "failed" groups cause one read, not ten.
  std::set<std::string> statuses_read;
  for (state::ResourceGroupRow& group : *groups) {
    const bool in_active_upload =
        summary.active_upload_id && *summary.active_upload_id == platform::trim_unicode(group.upload_id);
    if (in_active_upload) {
      // Must come before the group is added, because adding reads its values at once. Other groups
      // skip the call, as their `capped_received_bytes` and `latest_updated_at` are never used.
      if (auto completed = state::complete_resource_group(snapshot, group); !completed) return completed;
    }
    add_resource_group_to_status_summary(summary, group);
    const std::string_view status = platform::trim_unicode(group.status);
    if (statuses_read.insert(group.status).second) {
      // Starts out as success, so a status that needs no read passes the check below.
      std::expected<void, std::string> done;
      if (status == "failed" || is_in_transfer_status(status)) {
        done = read({.status = group.status,  // the audit findings and the rates
                     .upload_id = std::nullopt,
                     .unfinished_only = false,
                     .dated_only = false,
                     .newest = std::nullopt});
      }
      // One row per status is enough, since only the newest dated candidate can win; the details
      // step then compares these winners across statuses. The filter repeats the rule of
      // `is_active_resource_candidate`, where "committing" needs no missing bytes, so the two must
      // change together.
      if (done && (status == "committing" || status == "pending" || status == "uploading" || status == "verifying")) {
        done = read({.status = group.status,  // the newest candidate for the active resource
                     .upload_id = std::nullopt,
                     .unfinished_only = status != "committing",
                     .dated_only = true,
                     .newest = 1});
      }
      // On failure the summary keeps the groups added so far, so its sums are partial.
      if (!done) return done;
    }
    // Runs for each group of the active upload, not once per status. The final list holds no more
    // than the limit, so a group never needs to supply more rows than that.
    if (in_active_upload && std::ranges::find(kListedStatuses, status) != kListedStatuses.end()) {
      auto done = read({.status = group.status,
                        .upload_id = group.upload_id,
                        .unfinished_only = false,
                        .dated_only = false,
                        .newest = static_cast<std::int64_t>(kListedActiveResourceLimit)});
      if (!done) return done;
    }
  }
  // Waits until every read is done, because only then does the map hold each payload once.
  for (const auto& [id, resource] : details) add_resource_details_to_status_summary(summary, resource);
  return {};
}

// Rank decides first, so an older "uploading" entry precedes a newer "failed" one. Within a rank
// the newest comes first, and an empty `updated_at` sorts last.
bool active_resource_precedes(const ActiveResource& a, const ActiveResource& b) {
  const int rank_a = status_rank(a.status);
  const int rank_b = status_rank(b.status);
  if (rank_a != rank_b) return rank_a < rank_b;
  return a.updated_at > b.updated_at;
}

void order_active_resources(std::vector<ActiveResource>& resources) {
  // Sorting has to precede the cut, or entries of high rank could be dropped. Stability keeps ties
  // in the order they were added, so equal input gives the same list each time.
  std::stable_sort(resources.begin(), resources.end(), active_resource_precedes);
  if (resources.size() > kListedActiveResourceLimit) resources.resize(kListedActiveResourceLimit);
}

}  // namespace corvanta::desktop
