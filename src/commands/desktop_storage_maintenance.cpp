/*
 * Starts from an empty hook set, adds diagnostics export pruning, then extends the result with
 * thumbnail cache pruning.
 */
#include "commands/desktop_storage_maintenance.h"

#include "diagnostics/diagnostics_export_prune.h"
#include "thumbnails/thumbnail_cache_prune.h"

namespace corvanta::commands {

diagnostics::StorageMaintenanceHooks desktop_storage_maintenance_hooks() {
  return thumbnails::with_thumbnail_cache_pruning(diagnostics::with_diagnostics_export_pruning({}));
}

}  // namespace corvanta::commands
