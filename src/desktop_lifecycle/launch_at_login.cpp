/*
 * Applies the launch-at-login preference to the system service and keeps the settings file in step
 * with it. set_launch_at_login reads the old state, changes it and reads it back, and returns the
 * old state so that a caller can undo the change. reconcile_launch_at_login uses this the first
 * time and afterwards copies the system's state into the settings.
 */
#include "desktop_lifecycle/launch_at_login.h"

#include <cstdio>

#include "desktop/settings_file.h"

namespace corvanta::desktop_lifecycle {
namespace {

// Each public operation tests this first, so a null service is never dereferenced.
bool applies(const LaunchAtLoginApp& app) { return app.executable.has_value() && app.service != nullptr; }

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

}  // namespace

std::string launch_at_login_status(const LaunchAtLoginApp& app) {
  if (!applies(app)) return std::string(kLaunchAtLoginDevelopmentText);
  auto enabled = app.service->is_enabled();
  if (!enabled) return std::string(kLaunchAtLoginUnavailableText);
  return std::string(*enabled ? kLaunchAtLoginEnabledText : kLaunchAtLoginDisabledText);
}

std::expected<std::optional<bool>, std::string> set_launch_at_login(const LaunchAtLoginApp& app, bool enabled) {
  if (!applies(app)) return std::optional<bool>{};
  auto previous = app.service->is_enabled();
  if (!previous) return fail(kLaunchAtLoginReadFailed);
  // The service is asked to change only when the state differs; the check below runs either way.
  if (*previous != enabled) {
    auto changed = enabled ? app.service->enable() : app.service->disable();
    if (!changed) return fail(kLaunchAtLoginChangeFailed);
  }
  // Read back also when nothing changed: the registration may not be what it said.
  auto confirmed = app.service->is_enabled();
  if (!confirmed || *confirmed != enabled) {
    // With previous false and enabled true, a read-back that fails or still says false leads to a
    // disable() call before the error is returned.
    rollback_launch_at_login(app, *previous);
    return fail(kLaunchAtLoginNotConfirmed);
  }
  return std::optional<bool>{*previous};
}

void rollback_launch_at_login(const LaunchAtLoginApp& app, bool previous) {
  if (!applies(app)) return;
  // Restores without comparing first, since after an unconfirmed change the current state is not
  // known.
  auto restored = previous ? app.service->enable() : app.service->disable();
  if (!restored) std::fprintf(stderr, "%.*s\n", static_cast<int>(kLaunchAtLoginRollbackLine.size()), kLaunchAtLoginRollbackLine.data());
}

std::expected<void, std::string> reconcile_launch_at_login(const LaunchAtLoginApp& app) {
  if (!applies(app)) return {};
  auto settings = desktop::read_desktop_settings(desktop::desktop_settings_path());
  if (!settings) return std::unexpected(std::move(settings.error()));

  // The preference was applied at an earlier start, so the system's state wins, and the file is
  // written only when the two differ.
  if (settings->launch_at_login_configured) {
    // The user may have changed the login item in the system's own settings.
    auto system = app.service->is_enabled();
    if (!system) return fail(kLaunchAtLoginReadFailed);
    if (*system != settings->launch_at_login) {
      settings->launch_at_login = *system;
      if (auto written = desktop::write_desktop_settings(*settings); !written) return written;
    }
    return {};
  }

  // Not applied yet, so the settings win. An error returns before the file is written, which
  // leaves launch_at_login_configured unset there and lets the next start try again.
  auto previous = set_launch_at_login(app, settings->launch_at_login);
  if (!previous) return std::unexpected(std::move(previous.error()));
  settings->launch_at_login_configured = previous->has_value();
  if (auto written = desktop::write_desktop_settings(*settings); !written) {
    // If the flag cannot be saved, the system change is undone too, so that the registration does
    // not run ahead of the file.
    if (previous->has_value()) rollback_launch_at_login(app, **previous);
    return written;
  }
  return {};
}

}  // namespace corvanta::desktop_lifecycle
