/*
 * Trims a folder of exports in two passes. The listing pass deletes what is too old and records
 * the survivors; the second sorts those records by write time and deletes from the oldest end
 * until the count and byte limits both hold. Failures come back as text with the system's cause
 * appended, except through the maintenance hook, which drops them.
 */
#include "diagnostics/diagnostics_export_prune.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "platform/env.h"
#include "platform/http_text.h"
#include "platform/io_error.h"

namespace corvanta::diagnostics {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

struct PruneRecord {
  fs::path path;
  system_clock::time_point written;
  std::uint64_t size = 0;
  // A spared file is still counted in both totals; it is only exempt from deletion.
  bool kept = false;
};

std::string with_cause(std::string_view text, std::string_view cause) {
  return std::string(text) + ": " + std::string(cause);
}

std::string system_text(const std::error_code& ec) { return platform::io_error_from_errno(ec.value()).message; }

// The part between prefix and suffix may be empty, so "corvanta-diagnostics-.json" counts as an
// export.
bool is_export_name(const std::string& name) {
  return platform::is_valid_utf8(name) && name.starts_with("corvanta-diagnostics-") && name.ends_with(".json");
}

// unlink, not remove: the name is a regular file when inspected, and unlink never
// descends into or follows anything put there since.
std::expected<void, std::string> delete_export(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) return std::unexpected(platform::io_error_from_errno(errno).message);
  return {};
}

}  // namespace

std::string format_transient_prune_error(std::string_view cause) {
  return with_cause("unable to prune expired transient file", cause);
}

std::string format_transient_limit_error(std::string_view cause) {
  return with_cause("unable to enforce transient storage limit", cause);
}

std::expected<void, std::string> prune_diagnostic_exports(const fs::path& folder, const fs::path& keep_path) {
  std::error_code ec;
  (void)fs::status(folder, ec);
  if (ec) return {};
  // Read once, so that every entry is aged against the same instant.
  const system_clock::time_point now = platform::env().system_now();
  // Only the file name is compared, so keep_path may spell the folder differently from `folder`.
  const std::optional<std::string> kept_name =
      keep_path.empty() ? std::nullopt : std::optional(keep_path.filename().native());

  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(with_cause("unable to inspect transient storage", system_text(ec)));
  std::vector<PruneRecord> records;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(with_cause("unable to inspect transient entry", system_text(ec)));
    const fs::directory_entry& entry = *it;
    const std::string name = entry.path().filename().native();
    // Names are filtered before any metadata is read, so an unrelated entry cannot make the prune
    // fail.
    if (!is_export_name(name)) continue;
    const fs::file_status status = entry.symlink_status(ec);
    if (ec) return std::unexpected(with_cause("unable to inspect transient metadata", system_text(ec)));
    if (!fs::is_regular_file(status)) continue;
    const fs::file_time_type mtime = entry.last_write_time(ec);
    if (ec) return std::unexpected(with_cause("unable to inspect transient metadata", system_text(ec)));
    const std::uintmax_t size = entry.file_size(ec);
    if (ec) return std::unexpected(with_cause("unable to inspect transient metadata", system_text(ec)));
    // The file clock may count from another epoch than the system clock, so the time is converted
    // before it is compared with `now`.
    const system_clock::time_point written =
        std::chrono::time_point_cast<system_clock::duration>(fs::file_time_type::clock::to_sys(mtime));
    const bool kept = kept_name && name == *kept_name;
    // A time in the future counts as young.
    if (!kept && now > written && now - written > std::chrono::seconds(kDiagnosticsExportMaxAgeSeconds)) {
      if (auto deleted = delete_export(entry.path()); !deleted) {
        return std::unexpected(format_transient_prune_error(deleted.error()));
      }
      continue;
    }
    records.push_back({entry.path(), written, static_cast<std::uint64_t>(size), kept});
  }

  // Oldest first; equal times keep their listing order.
  std::ranges::stable_sort(records, {}, &PruneRecord::written);
  std::size_t count = records.size();
  std::uint64_t bytes = 0;
  for (const PruneRecord& record : records) bytes += record.size;
  for (const PruneRecord& record : records) {
    // Both limits must hold before the loop stops: three files of 20 MiB pass the count, but go
    // from 60 to 40 to 20 MiB, so two are deleted.
    if (count <= kDiagnosticsExportMaxFiles && bytes <= kDiagnosticsExportMaxBytes) break;
    // If the spared file alone exceeds the byte limit, all the others go and the call still
    // succeeds.
    if (record.kept) continue;
    if (auto deleted = delete_export(record.path); !deleted) {
      return std::unexpected(format_transient_limit_error(deleted.error()));
    }
    --count;
    bytes -= record.size;
  }
  return {};
}

StorageMaintenanceHooks with_diagnostics_export_pruning(StorageMaintenanceHooks hooks) {
  hooks.prune_diagnostics_exports = [](const fs::path& diagnostics_dir) {
    (void)prune_diagnostic_exports(diagnostics_dir, {});
  };
  return hooks;
}

}  // namespace corvanta::diagnostics
