/*
 * Saves the desktop settings and replies with the record that the save hands back. The save
 * receives an adapter through which it can switch launch at login and roll that switch back, so
 * the registration details stay out of the settings code. The adapter is built for one command
 * call and destroyed with it.
 */
#include "commands/settings_save_command.h"

#include <optional>

#include "desktop/settings_save.h"
#include "desktop_lifecycle/launch_at_login.h"
#include "desktop_lifecycle/own_executable.h"
#include "desktop_lifecycle/xdg_autostart.h"

namespace corvanta::commands {
namespace {

namespace lifecycle = desktop_lifecycle;

// The XDG autostart entry of this program's own executable, looked up afresh for
// each save; a build-tree program has none and so never registers itself.
class SystemLaunchAtLogin final : public desktop::LaunchAtLoginControl {
 public:
  SystemLaunchAtLogin() : executable_(lifecycle::own_executable_path()) {
    // Without an executable path there is nothing to register, so service_ stays empty and app()
    // passes a null service.
    if (executable_) service_.emplace(*executable_, lifecycle::autostart_folders_from_environment());
  }

  std::expected<std::optional<bool>, std::string> set(bool enabled) override {
    return lifecycle::set_launch_at_login(app(), enabled);
  }
  void rollback(bool previous) override { lifecycle::rollback_launch_at_login(app(), previous); }

 private:
  // The result points into service_, so it must not outlive this object. It is built anew for each
  // call and not stored.
  lifecycle::LaunchAtLoginApp app() { return {executable_, service_ ? &*service_ : nullptr}; }

  std::optional<std::filesystem::path> executable_;
  std::optional<lifecycle::XdgAutostartService> service_;
};

}  // namespace

CommandResult save_desktop_settings_body(const CommandArgs& args, const CommandContext&) {
  SystemLaunchAtLogin launch_at_login;
  auto saved = desktop::save_desktop_settings(args.settings<desktop::DesktopSettings>(0), args.optional_text_list(1),
                                              launch_at_login, args.state<desktop::SingleFolderReceiver>(2),
                                              args.state<desktop::BackupSpaceReceiverSessions>(3));
  if (!saved) return std::unexpected(std::move(saved.error()));
  // The reply is made from the saved record, not from the argument, so it shows what the save
  // returned.
  return desktop::desktop_settings_to_json(*saved);
}

}  // namespace corvanta::commands
