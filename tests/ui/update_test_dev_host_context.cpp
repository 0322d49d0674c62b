// The development host of the update browser test: the update commands ask the
// loopback update host that the test serves, trust its CA and verify packages
// with the release key made at configure time.
#include <string>

#include "context/updater_configuration.h"
#include "dev_host/dev_host_update_context.h"
#include "update_test_host_values.h"

namespace corvanta::dev_host {

app_updates::UpdaterContext dev_host_updater_context() {
  return {context::updater_plugin_configuration(kUpdateTestEndpoint, kUpdateTestPubkey),
          std::string(context::kPackageVersion), kUpdateTestCaFile};
}

}  // namespace corvanta::dev_host
