/*
 * Turns stored cleanup events into JSON, above all a listing that filters by device, sorts by
 * report time, adds up totals over every match and then writes out one page. Resources are counted
 * as photo, video or other from an event's summaries, or from its media types when it has none.
 * The summaries built here use the member names that the counting looks for. The listing works on
 * pointers into the state's event list, so that list must not change while it runs.
 */
#include "native_receiver/library/cleanup_event_json.h"

#include <algorithm>
#include <vector>

#include "native_receiver/state/ascii_text.h"
#include "native_receiver/state/file_extension.h"

namespace corvanta::native_receiver::library {
namespace {

using nlohmann::json;

json optional_number(const std::optional<double>& value) { return value ? json(*value) : json(nullptr); }

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::ranges::any_of(words, [text](std::string_view word) { return text.find(word) != std::string_view::npos; });
}

// Counts resources, not events; each counted resource adds to exactly one of the three.
struct MediaCounts {
  std::uint64_t photo = 0;
  std::uint64_t video = 0;
  std::uint64_t other = 0;
};

// Summaries read back from the index may have any shape: only string members count.
std::string summary_class_text(const json& summary) {
  std::string text;
  if (!summary.is_object()) return text;
  for (std::string_view key : {"resource_type", "media_type", "extension"}) {
    auto found = summary.find(key);
    if (found == summary.end() || !found->is_string()) continue;
    // The blank keeps the end of one member and the start of the next from forming a false match.
    // Resource type "Photo" with extension "HEIC" gives "photo heic".
    if (!text.empty()) text.push_back(' ');
    text += found->get_ref<const std::string&>();
  }
  return state::ascii_lowercase(text);
}

void count_event_media(const state::NativeCleanupEvent& event, MediaCounts& counts) {
  // Summaries take precedence and resource_count is then not consulted: an event with 3 summaries
  // and a count of 5 adds 3 to the media counts, though 5 to the listing's total_resources.
  if (!event.resource_summaries.empty()) {
    for (const json& summary : event.resource_summaries) {
      const std::string text = summary_class_text(summary);
      // Words match anywhere in the text, and video is tested first, so a resource described as
      // "photo mov" counts once, as video.
      if (contains_any(text, {"video", "mov", "mp4", "m4v"})) {
        ++counts.video;
      } else if (contains_any(text, {"photo", "image", "heic", "heif", "jpeg", "jpg", "png"})) {
        ++counts.photo;
      } else {
        ++counts.other;
      }
    }
    return;
  }
  // Without summaries the kinds of single resources are unknown, so the whole count goes to one
  // kind: media types "image" and "video" with 4 resources add 4 videos and no photo.
  std::string joined;
  for (const std::string& media_type : event.media_types) {
    if (!joined.empty()) joined.push_back(' ');
    joined += media_type;
  }
  const std::string text = state::ascii_lowercase(joined);
  if (contains_any(text, {"video"})) {
    counts.video += event.resource_count;
  } else if (contains_any(text, {"photo", "image"})) {
    counts.photo += event.resource_count;
  } else {
    counts.other += event.resource_count;
  }
}

}  // namespace

// Every key is written for every event; a missing capture time or coordinate becomes null instead
// of being left out.
json build_cleanup_event_json(const state::NativeCleanupEvent& event) {
  return json{
      {"album_titles", event.album_titles},
      {"asset_id", event.asset_id},
      {"audited_at", event.audited_at},
      {"captured_at", event.captured_at ? json(*event.captured_at) : json(nullptr)},
      {"cleanup_event_id", event.cleanup_event_id},
      {"deleted_at", event.deleted_at},
      {"device_id", event.device_id},
      {"device_name", event.device_name},
      {"favorite", event.favorite},
      {"hidden", event.hidden},
      {"location_latitude", optional_number(event.location_latitude)},
      {"location_longitude", optional_number(event.location_longitude)},
      {"media_types", event.media_types},
      {"reported_at", event.reported_at},
      {"resource_count", event.resource_count},
      {"resource_ids", event.resource_ids},
      {"resource_summaries", json(event.resource_summaries)},
      {"total_bytes", event.total_bytes},
      {"upload_id", event.upload_id},
  };
}

// The fallback keeps the extension a string in every summary, and "unknown" contains none of the
// words that the media count looks for.
std::string cleanup_file_extension(std::string_view filename) {
  return state::file_name_extension(filename).value_or("unknown");
}

json summarize_cleanup_resource(const state::NativeResource& resource) {
  return json{{"extension", cleanup_file_extension(resource.filename)},
              {"media_type", resource.media_type},
              {"resource_type", resource.resource_type},
              {"size", resource.size}};
}

json handle_list_cleanup_events(const state::NativeReceiverState& state,
                                const CleanupEventListQuery& query) {
  std::vector<const state::NativeCleanupEvent*> matching;
  for (const state::NativeCleanupEvent& event : state.cleanup_events) {
    if (!query.device_id || event.device_id == *query.device_id) matching.push_back(&event);
  }
  // Highest reported_at first. The stable sort keeps events with equal times in stored order, so
  // they do not change places between two page requests on the same state.
  std::ranges::stable_sort(matching, [](const auto* a, const auto* b) { return a->reported_at > b->reported_at; });

  std::uint64_t total_resources = 0;
  std::uint64_t total_bytes = 0;
  MediaCounts counts;
  // Runs over all matches before the page is cut, so the totals are the same on every page.
  for (const state::NativeCleanupEvent* event : matching) {
    total_resources += event->resource_count;
    total_bytes += event->total_bytes;
    count_event_media(*event, counts);
  }

  json events = json::array();
  const std::uint64_t total = matching.size();
  // Comparing the distance from the offset avoids the sum offset + limit, which could wrap for a
  // huge limit. With 25 matches, offset 20 and limit 10, indexes 20 to 24 are written; an offset
  // past the end gives an empty array.
  for (std::uint64_t i = query.offset; i < total && i - query.offset < query.limit; ++i) {
    events.push_back(build_cleanup_event_json(*matching[i]));
  }
  // Limit and offset are returned as asked for, even when the page holds fewer events; total is
  // the number of matches, not the page's length.
  return json{{"events", std::move(events)},
              {"limit", query.limit},
              {"media_resource_counts", {{"other", counts.other}, {"photo", counts.photo}, {"video", counts.video}}},
              {"offset", query.offset},
              {"total", total},
              {"total_bytes", total_bytes},
              {"total_resources", total_resources}};
}

}  // namespace corvanta::native_receiver::library
