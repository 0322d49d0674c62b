// The storage maintenance the desktop runs beside its log rotation: pruning the
// thumbnail caches and the old diagnostics exports. One set, so the start-up run
// and the log-storage summary prune the same things.
#pragma once

#include "diagnostics/log_storage.h"

namespace corvanta::commands {

[[nodiscard]] diagnostics::StorageMaintenanceHooks desktop_storage_maintenance_hooks();

}  // namespace corvanta::commands
