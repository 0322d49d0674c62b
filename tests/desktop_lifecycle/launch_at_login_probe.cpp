// Start-up's launch-at-login step on its own, for the tests of an installed copy:
// reconciles over the real XDG folders of its environment and prints the status.
#include <cstdio>
#include <memory>

#include "desktop_lifecycle/launch_at_login.h"
#include "desktop_lifecycle/own_executable.h"
#include "desktop_lifecycle/xdg_autostart.h"

int main() {
  using namespace corvanta::desktop_lifecycle;
  auto executable = own_executable_path();
  std::unique_ptr<XdgAutostartService> service;
  if (executable) service = std::make_unique<XdgAutostartService>(*executable, autostart_folders_from_environment());
  const LaunchAtLoginApp app{executable, service.get()};
  if (auto reconciled = reconcile_launch_at_login(app); !reconciled) {
    std::fprintf(stderr, "[Corvanta Desktop] launch at login needs attention: %s\n", reconciled.error().c_str());
  }
  std::printf("%s\n", launch_at_login_status(app).c_str());
  return 0;
}
