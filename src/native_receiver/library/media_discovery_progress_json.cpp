/*
 * Builds one flat JSON object from the progress, sending its optional texts through a helper.
 */
#include "native_receiver/library/media_discovery_progress_json.h"

#include <optional>
#include <string>

namespace corvanta::native_receiver::library {
namespace {

nlohmann::json optional_text(const std::optional<std::string>& text) {
  // Both branches are json because the conditional needs one common type; a set but empty text
  // stays "", not null.
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

nlohmann::json serialize_media_discovery_progress(const state::MediaDiscoveryProgress& progress) {
  // Each inner pair starts with a string, so the list becomes an object; one entry of another
  // shape would make it an array.
  return nlohmann::json{
      {"running", progress.running},
      {"cancellation_requested", progress.cancellation_requested},
      {"cancelled", progress.cancelled},
      {"scanned_files", progress.scanned_files},
      {"hashed_files", progress.hashed_files},
      {"imported_files", progress.imported_files},
      {"imported_bytes", progress.imported_bytes},
      {"started_at", optional_text(progress.started_at)},
      {"completed_at", optional_text(progress.completed_at)},
      {"error", optional_text(progress.error)},
  };
}

}  // namespace corvanta::native_receiver::library
