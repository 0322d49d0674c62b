/*
 * Builds the updater's context from the program's own plugin configuration, package version and CA
 * file.
 */
#include "dev_host_update_context.h"

#include <string>

#include "context/updater_configuration.h"

namespace corvanta::dev_host {

app_updates::UpdaterContext dev_host_updater_context() {
  return {context::plugin_configuration(), std::string(context::kPackageVersion),
          std::string(context::update_ca_file())};
}

}  // namespace corvanta::dev_host
