/*
 * Finds, holds and installs updates of the application. A check asks the endpoint of the chosen
 * channel and leaves the offered record in the shared, locked pending slot; an install takes the
 * record out of that slot, confirms that it is still offered, downloads it, pauses the receivers,
 * replaces the package and restarts the program. The slot's lock is held just to read or change
 * the slot, not during network work. Active transfers stop an install, and some stops put the
 * record back so that it can be tried again without a new check.
 */
#include "app_updates/app_updates.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "app_updates/release_date.h"
#include "app_updates/update_urls.h"
#include "desktop/desktop_console.h"
#include "native_receiver/state/json_write.h"
#include "native_receiver/state/space_status.h"

namespace corvanta::app_updates {
namespace {

using Code = AppUpdateErrorCode;

// Only the first entry of the list is used, as the base from which the channel's endpoint is made;
// a missing or wrongly typed setting is an error.
std::expected<std::string, Code> configured_endpoint(const nlohmann::json& plugins) {
  auto updater = plugins.find("updater");
  if (updater == plugins.end() || !updater->is_object()) return std::unexpected(Code::kUpdateFailed);
  auto endpoints = updater->find("endpoints");
  if (endpoints == updater->end() || !endpoints->is_array() || endpoints->empty() ||
      !(*endpoints)[0].is_string()) {
    return std::unexpected(Code::kUpdateFailed);
  }
  return (*endpoints)[0].get<std::string>();
}

// The application's updater settings with the channel's endpoint in place of the
// configured list.
std::expected<Updater, Code> build_updater(const UpdaterContext& context, std::string endpoint) {
  auto found = context.plugins.find("updater");
  if (found == context.plugins.end() || !found->is_object()) return std::unexpected(Code::kUpdateFailed);
  const nlohmann::json& section = *found;
  UpdaterSettings settings;
  settings.endpoint = std::move(endpoint);
  // A key that is absent or of the wrong type leaves the default of UpdaterSettings in place.
  if (auto pubkey = section.find("pubkey"); pubkey != section.end() && pubkey->is_string()) {
    settings.pubkey = pubkey->get<std::string>();
  }
  if (auto strict = section.find("requireSignedVersion"); strict != section.end() && strict->is_boolean()) {
    settings.require_signed_version = strict->get<bool>();
  }
  settings.current_version = context.package_version;
  settings.ca_file = context.ca_file;
  auto updater = Updater::build(std::move(settings));
  if (!updater) return std::unexpected(update_error_code(updater.error()));
  return std::move(*updater);
}

// Puts the update back for a later install, replacing whatever a check stored meanwhile.
Code put_back(PendingAppUpdate& pending, UpdateRecord update, Code reply) {
  // If the lock fails, the record is dropped and the caller's reply gives way to
  // kStateUnavailable.
  auto guard = pending.update.lock();
  if (!guard) return Code::kStateUnavailable;
  **guard = std::move(update);
  return reply;
}

std::vector<std::string> proc_self_arguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  std::size_t start = 0;
  // Each argument ends in a NUL. Empty ones are kept and the last NUL adds none: the bytes app,
  // NUL, NUL, -v, NUL give "app", "" and "-v".
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    arguments.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return arguments;
}

}  // namespace

// Every key is written on each call; an absent text becomes null instead of being left out.
std::string serialize_app_update_status(const AppUpdateStatus& status) {
  using native_receiver::state::append_json_string;
  auto optional_text = [](std::string& out, const std::optional<std::string>& text) {
    if (text) {
      append_json_string(out, *text);
    } else {
      out += "null";
    }
  };
  std::string out = "{\"configured\":";
  out += status.configured ? "true" : "false";
  out += ",\"channel\":";
  append_json_string(out, status.channel);
  out += ",\"currentVersion\":";
  append_json_string(out, status.current_version);
  out += ",\"availableVersion\":";
  optional_text(out, status.available_version);
  out += ",\"notes\":";
  optional_text(out, status.notes);
  out += ",\"publishedAt\":";
  optional_text(out, status.published_at);
  out += "}";
  return out;
}

// An empty optional means that the channel offers nothing, which is a success. The download
// address is checked here, before any caller can store or use the record.
std::expected<std::optional<UpdateRecord>, Code> check_update_on_channel(const AppUpdateHost& host,
                                                                         UpdateChannel channel) {
  auto configured = configured_endpoint(host.context.plugins);
  if (!configured) return std::unexpected(configured.error());
  auto endpoint = channel_update_endpoint(*configured, channel);
  if (!endpoint) return std::unexpected(Code::kUpdateFailed);
  auto updater = build_updater(host.context, std::move(*endpoint));
  if (!updater) return std::unexpected(updater.error());
  auto offered = updater->check();
  if (!offered) return std::unexpected(update_error_code(offered.error()));
  if (*offered && !is_secure_update_url((*offered)->download_url)) return std::unexpected(Code::kUpdateFailed);
  return std::move(*offered);
}

std::expected<AppUpdateStatus, Code> check_for_app_update(const AppUpdateHost& host, PendingAppUpdate& pending) {
  AppUpdateStatus status;
  status.current_version = host.context.package_version;
  {
    // The old record goes before the network is asked, so a check that fails or finds nothing
    // leaves no earlier offer to install.
    auto guard = pending.update.lock();
    if (!guard) return std::unexpected(Code::kStateUnavailable);
    (*guard)->reset();
  }
  const UpdateChannel channel = read_update_channel();
  status.channel = std::string(update_channel_text(channel));
  auto offered = check_update_on_channel(host, channel);
  if (!offered) return std::unexpected(offered.error());
  if (*offered) {
    UpdateRecord& update = **offered;
    // These fields are copied out before the record is moved into the slot below.
    status.available_version = update.version;
    status.notes = update.notes;
    if (update.published_at) status.published_at = format_release_date(*update.published_at);
    auto guard = pending.update.lock();
    if (!guard) return std::unexpected(Code::kStateUnavailable);
    **guard = std::move(update);
  }
  return status;
}

// Reads the channel anew, so a channel switched since the check can give kChanged. Different notes
// or another date alone still count as the same offer.
std::expected<RecheckOutcome, Code> recheck_pending_update(const AppUpdateHost& host, const UpdateRecord& pending) {
  auto offered = check_update_on_channel(host, read_update_channel());
  if (!offered) return std::unexpected(offered.error());
  if (!*offered) return RecheckOutcome::kChanged;
  const UpdateRecord& now = **offered;
  const bool same = now.version == pending.version && now.download_url == pending.download_url &&
                    now.signature == pending.signature;
  return same ? RecheckOutcome::kSame : RecheckOutcome::kChanged;
}

// Takes the larger count, not the sum: 2 in the background and 1 in the spaces give 2. The install
// only asks whether it is above zero, which holds as soon as either one is.
std::uint64_t active_transfer_count(const AppUpdateHost& host) {
  return std::max(host.background_active_upload_count(),
                  native_receiver::state::count_active_uploads_in_spaces(host.backup_space_paths()));
}

std::expected<bool, Code> tray_receivers_paused(const AppUpdateHost& host) {
  auto paused = host.tray_receivers_paused();
  if (!paused) return std::unexpected(Code::kStateUnavailable);
  return *paused;
}

// Returns only when nothing was installed, since success ends in restart_program. After the record
// is taken, an active transfer or a failed package install puts it back; the other failures leave
// the slot empty until the next check.
Code install_app_update(const AppUpdateHost& host, PendingAppUpdate& pending) {
  if (active_transfer_count(host) > 0) return Code::kTransferActive;
  std::optional<UpdateRecord> taken;
  {
    auto guard = pending.update.lock();
    if (!guard) return Code::kStateUnavailable;
    // Emptying the slot under the lock means that a second install started meanwhile gets
    // kNoPendingUpdate.
    taken = std::exchange(**guard, std::nullopt);
  }
  if (!taken) return Code::kNoPendingUpdate;
  auto still_offered = [&]() -> std::optional<Code> {
    auto recheck = recheck_pending_update(host, *taken);
    if (!recheck) return recheck.error();
    if (*recheck == RecheckOutcome::kChanged) return Code::kNoPendingUpdate;
    return std::nullopt;
  };
  if (auto stop = still_offered()) return *stop;

  auto executable = host.executable.empty() ? current_executable_path()
                                            : std::expected<std::filesystem::path, UpdaterError>(host.executable);
  if (!executable) return update_error_code(executable.error());
  auto updater = build_updater(host.context, "");
  if (!updater) return updater.error();
  auto package = updater->download(*taken);
  if (!package) return update_error_code(package.error());
  // The offer may have changed and a transfer may have begun during the download, so both are
  // asked again.
  if (auto stop = still_offered()) return *stop;
  if (active_transfer_count(host) > 0) return put_back(pending, std::move(*taken), Code::kTransferActive);

  auto paused = tray_receivers_paused(host);
  if (!paused) return paused.error();
  // Receivers that were already paused stay so: resume_ours undoes only a pause made here.
  const bool pausing = !*paused;
  if (pausing && !host.pause_receivers_from_tray()) return Code::kStateUnavailable;
  auto resume_ours = [&] {
    if (pausing) (void)host.resume_receivers_from_tray();
  };
  // A transfer can start between the previous count and the pause, so it is counted once more with
  // the receivers paused.
  if (active_transfer_count(host) > 0) {
    resume_ours();
    return put_back(pending, std::move(*taken), Code::kTransferActive);
  }
  if (auto installed = install_package(*executable, *package); !installed) {
    resume_ours();
    return put_back(pending, std::move(*taken), Code::kUpdateFailed);
  }
  restart_program(host, *executable);
}

// Replaces this process with the new executable under the same process id and arguments. The exit
// steps and the single instance are dealt with first, because a successful execv runs nothing more
// of this code.
void restart_program(const AppUpdateHost& host, const std::filesystem::path& executable) {
  std::vector<std::string> arguments = proc_self_arguments();
  host.run_exit_steps();
  host.give_up_single_instance();
  // These pointers lead into `arguments`, which must stay unchanged until execv; the list must end
  // in a null pointer.
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // Nothing of this image (sockets, locks, the bus) may outlive it in the new one.
  (void)syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execv(executable.c_str(), argv.data());
  // Reached only when execv fails. The exit steps have already run, so the process ends here, and
  // _Exit skips static destructors and atexit handlers.
  desktop::print_desktop_problem("unable to restart after the update: " + std::string(std::strerror(errno)));
  std::_Exit(1);
}

}  // namespace corvanta::app_updates
