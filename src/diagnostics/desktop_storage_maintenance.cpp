/*
 * Builds the storage maintenance hooks from an empty set, adding diagnostics export pruning first
 * and thumbnail cache pruning around it.
 */
#include "diagnostics/desktop_storage_maintenance.h"

#include "diagnostics/diagnostics_export_prune.h"
#include "diagnostics/thumbnail_cache_prune.h"

namespace corvanta::diagnostics {

StorageMaintenanceHooks desktop_storage_maintenance_hooks() {
  return with_thumbnail_cache_pruning(with_diagnostics_export_pruning({}));
}

}  // namespace corvanta::diagnostics
