// Updates of the program from the signed manifest of its release channel: the
// check that remembers an offered release as the pending update, and the install
// that runs only while no upload is transferring, with every receiver paused
// around it, and restarts the program. Both reduce every failure to an
// AppUpdateErrorCode; the updater's own texts stay here.
//
// The shell's pieces (its exit steps, its single instance, the tray's pause and
// resume, the background monitor) are lent through AppUpdateHost.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_updates/update_channel.h"
#include "app_updates/update_errors.h"
#include "app_updates/updater.h"
#include "native_receiver/state/poisonable_mutex.h"

namespace corvanta::app_updates {

// The managed state: the release found by the last successful check. Its lock is
// held only to clear, take, store or put back the record, never across a request
// or a call into the host.
struct PendingAppUpdate {
  native_receiver::state::Poisonable<std::optional<UpdateRecord>> update;
};

// The application context's part that the updater reads.
struct UpdaterContext {
  nlohmann::json plugins;       // plugin name to configuration; "updater" holds endpoints and pubkey
  std::string package_version;  // the program's own version
  std::string ca_file;          // a test build's CA for its loopback update host; empty otherwise
};

// What the shell lends the update commands. Every member must be set.
struct AppUpdateHost {
  UpdaterContext context;
  // The executable that an install replaces; empty: the running program's own.
  std::filesystem::path executable;
  // active_upload_count of the background monitor's last cycle; 0 when it has none.
  std::function<std::uint64_t()> background_active_upload_count;
  // The paths of the configured backup spaces (load_desktop_settings_or_default).
  std::function<std::vector<std::string>()> backup_space_paths;
  // The tray's paused flag; an error when its lock is poisoned.
  std::function<std::expected<bool, std::string>()> tray_receivers_paused;
  std::function<std::expected<void, std::string>()> pause_receivers_from_tray;
  std::function<std::expected<void, std::string>()> resume_receivers_from_tray;
  // The exit steps of the run events: placement, monitor, receivers.
  std::function<void()> run_exit_steps;
  // Releases the bus name, closes the bus connection and drops the fallback lock,
  // so that the restarted image can take the single instance at once.
  std::function<void()> give_up_single_instance;
};

struct AppUpdateStatus {
  bool configured = true;
  std::string channel;
  std::string current_version;
  std::optional<std::string> available_version;
  std::optional<std::string> notes;
  std::optional<std::string> published_at;
};

std::string serialize_app_update_status(const AppUpdateStatus& status);

[[nodiscard]] std::expected<std::optional<UpdateRecord>, AppUpdateErrorCode> check_update_on_channel(
    const AppUpdateHost& host, UpdateChannel channel);

[[nodiscard]] std::expected<AppUpdateStatus, AppUpdateErrorCode> check_for_app_update(const AppUpdateHost& host,
                                                                                      PendingAppUpdate& pending);

enum class RecheckOutcome { kSame, kChanged };
[[nodiscard]] std::expected<RecheckOutcome, AppUpdateErrorCode> recheck_pending_update(const AppUpdateHost& host,
                                                                                       const UpdateRecord& pending);

std::uint64_t active_transfer_count(const AppUpdateHost& host);

[[nodiscard]] std::expected<bool, AppUpdateErrorCode> tray_receivers_paused(const AppUpdateHost& host);

// On success the program restarts and this does not return.
[[nodiscard]] AppUpdateErrorCode install_app_update(const AppUpdateHost& host, PendingAppUpdate& pending);

// The exit steps, the single instance given up, every descriptor marked
// close-on-exec, then the executable started again in place of this process with
// the same arguments. The process has shut down by then, so a failed exec ends it
// with a line on standard error (the new executable is in place for the next start).
[[noreturn]] void restart_program(const AppUpdateHost& host, const std::filesystem::path& executable);

}  // namespace corvanta::app_updates
