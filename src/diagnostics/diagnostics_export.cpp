/*
 * Collects replies from the receiver, reduces them to a redacted JSON document and writes it to
 * the diagnostics folder. The URL, token and resource path are settled first, then the requests
 * run one after another, and only then are the folder and file touched. Small helpers each build
 * one part of the document, mostly by picking named fields, so unexpected fields in those replies
 * stay out. Apart from the health check, a failing step ends the export with its error text.
 */
#include "diagnostics/diagnostics_export.h"

#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/backup_folder_checks.h"
#include "desktop/desktop_settings.h"
#include "desktop/known_library_roots.h"
#include "desktop/receiver_client.h"
#include "desktop/receiver_query.h"
#include "desktop/receiver_session_token.h"
#include "desktop/settings_file.h"
#include "diagnostics/diagnostics_export_prune.h"
#include "diagnostics/name_redaction.h"
#include "diagnostics/record_redaction.h"
#include "native_receiver/api/receiver_url.h"
#include "native_receiver/state/crash_safe_write.h"
#include "native_receiver/state/json_write.h"
#include "platform/io_error.h"
#include "platform/url.h"
#include "platform/utc_time.h"

namespace corvanta::diagnostics {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kInvalidReceiverUrl = "invalid receiver URL";

// Null means the key is missing or the value is no object; a key holding JSON null still gives a
// pointer. The pointer refers into `object` and must not outlive it.
const json* field(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A missing key becomes JSON null, so the exported parts have the same keys whatever the receiver
// left out.
json copy(const json& object, std::string_view key) {
  const json* value = field(object, key);
  return value == nullptr ? json() : *value;
}

// The elements of the array under `key`, none when it is not an array.
std::vector<json> array_entries(const json& object, std::string_view key) {
  const json* value = field(object, key);
  if (value == nullptr || !value->is_array()) return {};
  return value->get<std::vector<json>>();
}

// The health reply never ends the export: any failure is the one error form,
// without the cause (which could name addresses).
json health_part(const std::string& validated_url) {
  const json error_form = {{"error", kDiagnosticsHealthFailed}};
  auto reply = desktop::get_receiver_health_json(validated_url);
  // The mere presence of an "error" key counts as failure, even with a null value.
  if (!reply || field(*reply, "error") != nullptr) return error_form;
  return json{{"service", copy(*reply, "service")}, {"status", copy(*reply, "status")}};
}

// Scheme, host and port only: nothing of the path, query or fragment.
std::string shareable_receiver_url(std::string_view validated_url) {
  std::optional<platform::Url> url = platform::parse_url(validated_url);
  if (!url) return std::string(kInvalidReceiverUrl);
  // Cleared before serializing; the loop below then strips any slash that the serializer writes
  // for the empty path.
  url->path.clear();
  url->query.reset();
  url->fragment.reset();
  std::string text = url->serialize();
  while (text.ends_with('/')) text.pop_back();
  return text;
}

// Records which filters were in use without their private values: the device id is masked and the
// search text replaced by a fixed phrase, while the status is written as it is. Limit and offset
// are the settled bounds, not the raw request, and an unset filter becomes null.
json filters_part(const desktop::LibraryResourcesRequest& request, const desktop::PageBounds& page) {
  return json{
      {"device_id", request.device_id ? json(mask_identifier(*request.device_id)) : json()},
      {"limit", page.limit},
      {"offset", page.offset},
      {"query", request.query ? json("redacted search query") : json()},
      {"status", request.status ? json(*request.status) : json()},
  };
}

// Fixed text, not derived from the redaction code: a change to what the export contains needs a
// matching change to this list.
json privacy_part() {
  return json{
      {"excluded", json::array({"receiver auth token", "full backup paths", "thumbnail cache image contents",
                                "raw resource filenames", "resource SHA-256 values", "raw search query text",
                                "raw device identifiers", "raw device names", "raw upload identifiers",
                                "raw asset identifiers"})},
      {"mode", "shareable_redacted"},
  };
}

// Only the keys named here are copied, so a field newly added to the receiver's summary stays out
// until it is listed. The backup root is the one value that gets redacted, and anything but a
// string there becomes null.
json summary_part(const json& summary) {
  const json* root = field(summary, "backup_root");
  json part = {{"backup_root", root != nullptr && root->is_string() ? json(redact_path(root->get<std::string>())) : json()}};
  for (std::string_view key : {"device_count", "total_resources", "verified_resources", "total_bytes", "verified_bytes",
                               "resource_counts", "media_counts", "latest_upload_at"}) {
    part[std::string(key)] = copy(summary, key);
  }
  return part;
}

std::expected<fs::path, std::string> prepare_folder() {
  const fs::path folder = desktop::effective_backup_root() / "diagnostics";
  auto settings = desktop::read_desktop_settings(desktop::desktop_settings_path());
  if (!settings) return std::unexpected(std::move(settings.error()));
  // Checked before creating folders, because create_directories also makes missing parents and
  // could recreate an absent backup folder as an empty one.
  if (auto available = desktop::check_primary_backup_folder_available(*settings); !available) {
    return std::unexpected(std::move(available.error()));
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(format_diagnostics_folder_error(platform::io_error_from_errno(ec.value()).message));
  return folder;
}

}  // namespace

std::string format_diagnostics_serialize_error(std::string_view cause) {
  return "unable to serialize diagnostics: " + std::string(cause);
}
std::string format_diagnostics_write_error(std::string_view cause) {
  return "unable to write diagnostics: " + std::string(cause);
}
std::string format_diagnostics_folder_error(std::string_view cause) {
  return "unable to create diagnostics folder: " + std::string(cause);
}

std::expected<DiagnosticsExportResult, std::string> receiver_export_diagnostics(
    const DiagnosticsExportRequest& request, desktop::ReceiverSession& session) {
  auto validated = native_receiver::api::validate_receiver_url(request.base_url);
  if (!validated) return std::unexpected(std::move(validated.error()));
  // From here on the validated text is used, not the URL as the caller gave it.
  const std::string& url = validated->text;
  auto token = desktop::desktop_token_for_receiver(session, url);
  if (!token) return std::unexpected(std::move(token.error()));
  const desktop::PageBounds page = desktop::settle_page_bounds(request.filter.limit, request.filter.offset);
  // Built before the health check and the library requests, so a filter that cannot be expressed
  // as a path fails without them.
  auto resource_path = desktop::library_resources_request_path(request.filter);
  if (!resource_path) return std::unexpected(std::move(resource_path.error()));

  // The one reply whose failure is recorded in the document instead of ending the export.
  json health = health_part(url);
  auto summary = desktop::get_receiver_json(url, "/api/v1/library/summary", *token);
  if (!summary) return std::unexpected(std::move(summary.error()));
  desktop::remember_reported_library_root(session, *summary);
  auto devices = desktop::get_receiver_json(url, "/api/v1/devices", *token);
  if (!devices) return std::unexpected(std::move(devices.error()));
  auto resources = desktop::get_receiver_json(url, *resource_path, *token);
  if (!resources) return std::unexpected(std::move(resources.error()));
  // Kept unredacted for both the document and the count in the result. The count covers this page
  // only: 50 entries out of a total of 500 report 50.
  const std::vector<json> resource_entries = array_entries(*resources, "resources");
  // Taken once, so that the document, the file name and the result agree. The file name depends on
  // nothing else, so a second export within the same second replaces the first.
  const std::string generated_at = platform::unix_now_seconds_text();

  // nlohmann's json keeps object keys in a std::map: every object is written in
  // ascending key order at every depth.
  const json document = {
      {"devices", {{"devices", redact_device_records(array_entries(*devices, "devices"))}}},
      {"filters", filters_part(request.filter, page)},
      {"generated_at", generated_at},
      {"health", std::move(health)},
      {"privacy", privacy_part()},
      {"receiver_url", shareable_receiver_url(url)},
      {"resources",
       {{"limit", copy(*resources, "limit")},
        {"offset", copy(*resources, "offset")},
        {"resources", redact_resource_records(resource_entries)},
        {"total", copy(*resources, "total")}}},
      {"schema", kDiagnosticsSchema},
      {"summary", summary_part(*summary)},
  };

  // Done after the document is complete, so a failed request leaves no new folder behind.
  auto folder = prepare_folder();
  if (!folder) return std::unexpected(std::move(folder.error()));
  const fs::path file = *folder / ("corvanta-diagnostics-" + generated_at + ".json");
  std::string text;
  try {
    // The strict handler throws on invalid UTF-8, for instance in a text from a reply; this
    // happens before the file is opened, so no partial export is left.
    text = document.dump(2, ' ', false, json::error_handler_t::strict);
  } catch (const json::exception& error) {
    return std::unexpected(format_diagnostics_serialize_error(error.what()));
  }
  // A whole new file renamed into place: a reader never sees half a document,
  // and a link planted under the name is replaced, never followed.
  if (auto written = native_receiver::state::write_file_atomically(file, text); !written) {
    return std::unexpected(format_diagnostics_write_error(written.error().message));
  }
  // The new file is already in place at this point, so an error from pruning does not mean that
  // nothing was exported.
  if (auto pruned = prune_diagnostic_exports(*folder, file); !pruned) return std::unexpected(std::move(pruned.error()));
  return DiagnosticsExportResult{
      .path = file.string(), .generated_at = generated_at, .resource_count = resource_entries.size()};
}

// Written by hand to keep the field order: a json object would sort its keys and put
// "generated_at" before "path". The strings go through the JSON writer, which matters for paths
// with quotes or backslashes.
std::string serialize_diagnostics_export_result(const DiagnosticsExportResult& result) {
  std::string out = "{\"path\":";
  native_receiver::state::append_json_string(out, result.path);
  out += ",\"generated_at\":";
  native_receiver::state::append_json_string(out, result.generated_at);
  out += ",\"resource_count\":";
  native_receiver::state::append_json_unsigned(out, result.resource_count);
  out += '}';
  return out;
}

}  // namespace corvanta::diagnostics
