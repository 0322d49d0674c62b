// The shareable diagnostics file of the local receiver: its health, library
// summary, device list and one page of resources, each reduced to a redacted
// subset, with the filters used and the privacy statement. Written into the
// folder "diagnostics" under the effective backup root as
// "corvanta-diagnostics-{unix seconds}.json"; the folder is pruned afterwards.
// Makes four receiver requests of up to 4 s each, one after another: call it off
// the main loop.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/receiver_query.h"
#include "desktop/receiver_session.h"

namespace corvanta::diagnostics {

inline constexpr std::string_view kDiagnosticsSchema = "corvanta-desktop-diagnostics-v2-redacted";
inline constexpr std::string_view kDiagnosticsHealthFailed = "receiver health check failed";

std::string format_diagnostics_serialize_error(std::string_view cause);
std::string format_diagnostics_write_error(std::string_view cause);
std::string format_diagnostics_folder_error(std::string_view cause);

struct DiagnosticsExportRequest {
  std::string base_url;
  desktop::LibraryResourcesRequest filter = {};  // no cursor: the export reads the first page
};

struct DiagnosticsExportResult {
  std::string path;
  std::string generated_at;
  std::uint64_t resource_count = 0;
};

// Ends at the first failing step with its text; no file is written before the
// receiver has answered every authorized request and the primary backup folder
// has been found available.
[[nodiscard]] std::expected<DiagnosticsExportResult, std::string> receiver_export_diagnostics(
    const DiagnosticsExportRequest& request, desktop::ReceiverSession& session);

// {"path":..,"generated_at":..,"resource_count":..} in that order.
std::string serialize_diagnostics_export_result(const DiagnosticsExportResult& result);

}  // namespace corvanta::diagnostics
