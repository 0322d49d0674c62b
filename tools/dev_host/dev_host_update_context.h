// The update configuration that the development host lends the update commands:
// the program's own in corvanta-dev-host; the update test build links another
// definition that names its loopback update host, CA and release key.
#pragma once

#include "app_updates/app_updates.h"

namespace corvanta::dev_host {

app_updates::UpdaterContext dev_host_updater_context();

}  // namespace corvanta::dev_host
