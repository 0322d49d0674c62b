/*
 * Checks the desktop's surroundings, creates the folders and settings file it needs, and reports
 * everything as one JSON object. Settings or folder errors end the command with an error, while an
 * unreachable receiver is only a field in the report. The command first settles the paths, then
 * does the disk work, then takes the background snapshot and probes the receiver, and finally
 * joins the members by hand through two small append helpers.
 */
#include "commands/environment_check.h"

#include <sys/stat.h>

#include <cstdlib>
#include <system_error>

#include "desktop/background_monitor.h"
#include "desktop/backup_folder_checks.h"
#include "desktop/desktop_states.h"
#include "desktop/receiver_client.h"
#include "desktop/settings_file.h"
#include "desktop_lifecycle/close_to_background.h"
#include "desktop_lifecycle/launch_at_login.h"
#include "desktop_lifecycle/own_executable.h"
#include "desktop_lifecycle/xdg_autostart.h"
#include "diagnostics/log_storage.h"
#include "network/network_advice.h"
#include "native_receiver/api/receiver_url.h"
#include "native_receiver/state/json_write.h"
#include "native_receiver/state/utf8_text.h"
#include "platform/io_error.h"
#include "platform/text_trim.h"
#include "platform/utc_time.h"

namespace corvanta::commands {
namespace {

namespace fs = std::filesystem;
namespace state = native_receiver::state;

// Outcome of one contact attempt. status holds the error text when reachable is false, and the
// health text otherwise.
struct ReceiverProbe {
  std::string url;
  bool reachable = false;
  std::string status;
};

// A folder that already exists counts as success. The prefix names the folder's role, so the user
// can tell which of the four failed.
std::expected<void, std::string> create_folder(const fs::path& folder, std::string_view prefix) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(std::string(prefix) + platform::io_error_from_errno(ec.value()).message);
  return {};
}

// An invalid address is reported back trimmed, with the validator's message and no network call. A
// valid one is reported in the validator's form, whether or not the receiver answers.
ReceiverProbe probe_receiver(std::string_view base_url) {
  auto url = native_receiver::api::validate_receiver_url(base_url);
  if (!url) return {std::string(platform::trim_unicode(base_url)), false, std::move(url.error())};
  auto health = desktop::get_receiver_health(url->text);
  if (!health) return {url->text, false, std::move(health.error())};
  return {url->text, true, health->status + ": " + health->service};
}

std::string autostart_status() {
  desktop_lifecycle::LaunchAtLoginApp app{desktop_lifecycle::own_executable_path(), nullptr};
  // Without a known executable path there is nothing to register, so the status is asked for with
  // a null service.
  if (!app.executable) return desktop_lifecycle::launch_at_login_status(app);
  desktop_lifecycle::XdgAutostartService service(*app.executable,
                                                 desktop_lifecycle::autostart_folders_from_environment());
  // app only points to the service, which therefore has to live until the status call below
  // returns.
  app.service = &service;
  return desktop_lifecycle::launch_at_login_status(app);
}

// When the shared state is not registered, default values stamped with the current time stand in,
// so the report keeps the same members.
desktop::BackgroundTransferStatus background_snapshot(const CommandContext& context) {
  const auto* states = context.app.states.find<desktop::DesktopStates>(kDesktopStatesState);
  if (states == nullptr) {
    desktop::BackgroundTransferStatus defaults;
    defaults.checked_at = platform::format_utc_now();
    return defaults;
  }
  return desktop::background_transfer_snapshot(*states);
}

void add_text(std::string& out, std::string_view key, std::string_view value) {
  // A lone "{" has length 1 and takes no comma; from the second member on, one is needed. Keys are
  // written unescaped, so they must be plain literals, while values are escaped.
  out += out.size() > 1 ? ",\"" : "\"";
  out += key;
  out += "\":";
  state::append_json_string(out, value);
}

// For values that are already JSON, such as true, 3 or null. It writes a comma every time, so it
// cannot add the first member.
void add_raw(std::string& out, std::string_view key, std::string_view json) {
  out += ",\"";
  out += key;
  out += "\":";
  out += json;
}

std::string path_text(const fs::path& path) { return state::lossy_utf8(path.native()); }

}  // namespace

std::string desktop_user_label() {
  // USER wins over USERNAME. A value that is not valid UTF-8 is skipped, because the label goes
  // into JSON.
  for (const char* name : {"USER", "USERNAME"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && state::is_valid_utf8(value)) return value;
  }
  return std::string(kDefaultDesktopUserLabel);
}

CommandResult desktop_environment_check_body(const CommandArgs& args, const CommandContext& context) {
  // The folders come from this lenient load, which falls back to defaults; the second read below
  // is the one that reports a bad settings file.
  const desktop::DesktopSettings loaded = desktop::load_desktop_settings_or_default();
  const fs::path backup_root = desktop::effective_backup_root(loaded);
  const fs::path diagnostics_folder = backup_root / "diagnostics";
  const fs::path logs_folder = diagnostics::desktop_logs_dir(loaded);
  const fs::path settings_path = desktop::desktop_settings_path();

  // Runs before any folder is created, so a settings error leaves the disk as it was.
  auto settings = desktop::read_desktop_settings(settings_path);
  if (!settings) return std::unexpected(std::move(settings.error()));
  // Has to come before the folder creation, which would otherwise make a missing backup folder
  // itself and leave nothing for this check to find.
  if (auto available = desktop::check_primary_backup_folder_available(*settings); !available) {
    return std::unexpected(std::move(available.error()));
  }
  if (auto made = create_folder(backup_root, "unable to create backup folder: "); !made) {
    return std::unexpected(std::move(made.error()));
  }
  // Lies inside the backup folder, so that one is created first and a failure there is reported
  // under its own name.
  if (auto made = create_folder(diagnostics_folder, "unable to create diagnostics folder: "); !made) {
    return std::unexpected(std::move(made.error()));
  }
  if (auto made = create_folder(logs_folder, "unable to create logs folder: "); !made) {
    return std::unexpected(std::move(made.error()));
  }
  if (auto made = create_folder(settings_path.parent_path(), "unable to create settings folder: "); !made) {
    return std::unexpected(std::move(made.error()));
  }
  struct stat existing {};
  // Writes the settings only when the file cannot be found by stat, leaving an existing one
  // untouched. The folder step above must have run, or there would be nowhere to write.
  if (::stat(settings_path.c_str(), &existing) != 0) {
    if (auto written = desktop::write_desktop_settings(*settings); !written) {
      return std::unexpected(std::move(written.error()));
    }
  }

  // One snapshot feeds the tray, sleep and background members, so they agree with each other even
  // if transfers start or stop meanwhile.
  const desktop::BackgroundTransferStatus background = background_snapshot(context);
  // The first argument is the address to probe. Failure is carried in the result and does not end
  // the command.
  const ReceiverProbe probe = probe_receiver(args.text(0));
  const std::string platform_name(network::kDesktopPlatform);

  std::string out = "{";
  add_text(out, "platform", platform_name);
  add_text(out, "desktop_user_label", desktop_user_label());
  add_text(out, "backup_root", path_text(backup_root));
  add_text(out, "diagnostics_directory", path_text(diagnostics_folder));
  add_text(out, "logs_directory", path_text(logs_folder));
  add_text(out, "settings_path", path_text(settings_path));
  add_text(out, "receiver_url", probe.url);
  add_raw(out, "receiver_reachable", probe.reachable ? "true" : "false");
  add_text(out, "receiver_status", probe.status);
  add_text(out, "local_network_guidance", network::local_network_guidance_text(platform_name));
  add_text(out, "firewall_guidance", network::firewall_guidance_text(platform_name));
  add_text(out, "autostart_status", autostart_status());
  add_text(out, "tray_status", desktop_lifecycle::close_to_background_status(background.running));
  add_text(out, "sleep_warning_status",
           desktop::sleep_warning_status_text(settings->warn_before_sleep_interrupts, background.running,
                                              background.active_upload_count, background.sleep_prevention_active,
                                              background.sleep_prevention_error));
  add_raw(out, "background_runtime_running", background.running ? "true" : "false");
  add_raw(out, "background_active_upload_count", std::to_string(background.active_upload_count));
  add_raw(out, "sleep_prevention_active", background.sleep_prevention_active ? "true" : "false");
  if (background.sleep_prevention_error) {
    add_text(out, "sleep_prevention_error", *background.sleep_prevention_error);
  } else {
    // The key stays present with null when there is no error, so readers can count on it.
    add_raw(out, "sleep_prevention_error", "null");
  }
  // The time belongs to the background snapshot; checked_at below is taken after the probe and may
  // be later.
  add_text(out, "background_runtime_checked_at", background.checked_at);
  add_text(out, "checked_at", platform::format_utc_now());
  out += '}';
  return out;
}

}  // namespace corvanta::commands
