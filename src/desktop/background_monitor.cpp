/*
 * Runs the monitor thread and the cycle it repeats: read the settings, start receivers, count
 * uploads, then take or drop the sleep inhibitor and publish the result. The BackgroundMonitor
 * object lives on that thread and keeps the inhibitor; other threads read the shared status cell.
 * Two locks divide the work: one guards the thread's handle and flags, the other the status
 * record. Starting and stopping go through the first, while the cycle itself writes through the
 * second.
 */
#include "desktop/background_monitor.h"

#include <chrono>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "desktop/backup_folder_checks.h"
#include "desktop/desktop_console.h"
#include "desktop/settings_file.h"
#include "native_receiver/state/path_text.h"
#include "platform/text_trim.h"
#include "platform/utc_time.h"

namespace corvanta::desktop {
namespace {

constexpr auto kSettingsFailurePause = std::chrono::seconds(5);
constexpr auto kWaitStep = std::chrono::milliseconds(250);
// 20 steps of 250 ms make the 5-second wait; the short steps let a stop request end it early.
constexpr int kWaitSteps = 20;

BackgroundTransferStatus default_status() {
  BackgroundTransferStatus status;
  status.checked_at = platform::format_utc_now();
  return status;
}

void wait_between_cycles(const std::atomic<bool>& stop_flag) {
  for (int i = 0; i < kWaitSteps && !stop_flag.load(); ++i) std::this_thread::sleep_for(kWaitStep);
}

}  // namespace

BackgroundTransferRuntime::BackgroundTransferRuntime(platform::SleepInhibitorRequest request)
    : status(std::make_shared<BackgroundStatusCell>(std::in_place, default_status())),
      request_inhibitor(std::move(request)) {}

std::shared_ptr<BackgroundTransferRuntime> new_background_transfer_runtime(
    platform::SleepInhibitorRequest request_inhibitor) {
  return std::make_shared<BackgroundTransferRuntime>(std::move(request_inhibitor));
}

// Marks the monitor as running with each update; only the stop branch of run_cycle clears that
// flag. With a poisoned lock the update is dropped.
void record_background_transfer_status(BackgroundStatusCell& cell, std::uint64_t active_upload_count,
                                       bool sleep_prevention_active,
                                       const std::optional<std::string>& sleep_prevention_error) {
  auto status = cell.lock();
  if (!status) return;
  (*status)->running = true;
  (*status)->active_upload_count = active_upload_count;
  (*status)->sleep_prevention_active = sleep_prevention_active;
  (*status)->sleep_prevention_error = sleep_prevention_error;
  (*status)->checked_at = platform::format_utc_now();
}

// Takes the monitor lock before the status lock, so a poisoned monitor lock also yields the
// default record, even if the status itself is readable.
BackgroundTransferStatus background_transfer_snapshot(const DesktopStates& states) {
  if (!states.background) return default_status();
  auto monitor = states.background->monitor.lock();
  if (!monitor) return default_status();
  auto status = states.background->status->lock();
  if (!status) return default_status();
  return **status;
}

BackgroundMonitor::BackgroundMonitor(DesktopStates states, platform::SleepInhibitorRequest request_inhibitor,
                                     std::shared_ptr<BackgroundStatusCell> status, UploadCounter count_uploads)
    : states_(std::move(states)),
      request_inhibitor_(std::move(request_inhibitor)),
      status_(std::move(status)),
      count_uploads_(std::move(count_uploads)) {}

BackgroundMonitor::CycleEnd BackgroundMonitor::run_cycle(const std::atomic<bool>& stop_flag) {
  // The stop is handled inside a cycle so that the thread that took the inhibitor also releases it
  // and leaves a final status behind.
  if (stop_flag.load()) {
    release("desktop exiting");
    if (auto status = status_->lock()) {
      (*status)->running = false;
      (*status)->sleep_prevention_active = false;
      (*status)->active_upload_count = 0;
      (*status)->checked_at = platform::format_utc_now();
    }
    return CycleEnd::kStopped;
  }
  auto settings = read_desktop_settings(desktop_settings_path());
  // Without settings the cycle ends here: an inhibitor already held stays held and the status
  // record keeps its last values.
  if (!settings) {
    report_attention("background settings need attention: ", settings.error());
    return CycleEnd::kSettingsFailed;
  }
  std::optional<std::string> attention;
  if (settings->start_receiver_on_open) attention = start_receivers(*settings);
  // Called even when there is nothing to report, because that clears the remembered text and lets
  // the same problem print again if it returns.
  report_attention("background receiver startup needs attention: ", attention);

  std::vector<std::string> paths;
  paths.reserve(settings->backup_spaces.size());
  for (const BackupSpace& space : settings->backup_spaces) paths.push_back(space.path);
  const std::uint64_t count = count_uploads_(paths);

  std::optional<std::string> error;
  // With 3 uploads and the setting off, the inhibitor is released, yet the status still records 3
  // uploads, no prevention and no error.
  if (count > 0 && settings->warn_before_sleep_interrupts) {
    error = hold(count);
  } else {
    release("idle or disabled");
  }
  // The validity is read after hold or release, so the record shows the outcome of this cycle.
  record_background_transfer_status(*status_, count, inhibitor_.valid(), error);
  return CycleEnd::kWait;
}

// Step 3 of a cycle: the attention text, if any.
std::optional<std::string> BackgroundMonitor::start_receivers(const DesktopSettings& settings) {
  // Each lock below is taken in a scope of its own and released before
  // ensure_backup_space_receiver_session is given the same objects. A paused tray or an empty list
  // of spaces is not a problem, so both return no text.
  if (!states_.tray || !states_.sessions || !states_.session) {
    return std::string(kBackupSpaceReceiverStateUnavailable);
  }
  {
    auto tray = states_.tray->fields.lock();
    if (!tray) return std::string(kTrayReceiverStateLockFailed);
    if ((*tray)->paused) return std::nullopt;
  }
  if (settings.backup_spaces.empty()) return std::nullopt;
  std::map<std::string, native_receiver::runtime::NativeReceiverStatus> running;
  {
    auto slots = states_.sessions->slots.lock();
    if (!slots) return std::string(kReceiverSessionLockFailed);
    running = snapshot_running_receivers(**slots);
  }
  std::optional<std::string> host;
  // A failed detection is not reported by itself: running receivers are then left alone, and an
  // available space without one counts as needing attention.
  if (auto detected = states_.local_address()) host = std::move(*detected);

  std::uint64_t unavailable = 0;
  std::uint64_t need_attention = 0;
  for (const BackupSpace& space : settings.backup_spaces) {
    if (auto found = running.find(space.id); found != running.end()) {
      const native_receiver::runtime::NativeReceiverStatus& status = found->second;
      // A running receiver goes on to the checks below only when its URL no longer matches the
      // detected address and its folder is still the space's path. This is how a changed network
      // address reaches it; one that serves another folder is left as it is.
      if (!host || status.receiver_url == fmt::format("https://{}:{}", *host, status.port)) continue;
      if (status.backup_root != platform::trim_unicode(space.path)) continue;
    }
    // Availability is tested before the address, so a space adds to one counter at most. With no
    // address, one missing folder and one available space without a receiver, the text reads "1
    // unavailable backup space(s), 1 receiver(s) need attention".
    if (!check_backup_space_available(space)) {
      ++unavailable;
      continue;
    }
    if (!host) {
      ++need_attention;
      continue;
    }
    if (!ensure_backup_space_receiver_session(space.id, *states_.sessions, *states_.session, *states_.tray, host,
                                              states_.local_address)) {
      ++need_attention;
    }
  }
  if (unavailable == 0 && need_attention == 0) return std::nullopt;
  return fmt::format("{} unavailable backup space(s), {} receiver(s) need attention", unavailable, need_attention);
}

void BackgroundMonitor::report_attention(std::string_view prefix, const std::optional<std::string>& text) {
  if (!text) {
    last_attention_text_.reset();
    return;
  }
  // The comparison leaves out the prefix, and one remembered text serves both kinds of problem. A
  // problem that lasts for many cycles is therefore printed once, until its text changes or a
  // cycle without one resets it.
  if (last_attention_text_ == text) return;
  print_desktop_problem(std::string(prefix) + *text);
  last_attention_text_ = text;
}

std::optional<std::string> BackgroundMonitor::hold(std::uint64_t count) {
  // Updated even while the inhibitor is already held, so the release message names the latest
  // count: after cycles with 2, 3 and 0 uploads it says 3.
  held_upload_count_ = count;
  if (inhibitor_.valid()) return std::nullopt;
  // Calling an empty std::function would throw, so a missing request function is turned into the
  // ordinary failure.
  auto lock = request_inhibitor_ ? request_inhibitor_()
                                 : std::expected<platform::UniqueFd, std::string>(
                                       std::unexpected(std::string(platform::kSleepPreventionRequestFailed)));
  // A failure leaves inhibitor_ invalid, so the next cycle that calls hold asks again. The fixed
  // text is reported in place of the request's own error.
  if (!lock || !lock->valid()) {
    const std::string text(platform::kSleepPreventionRequestFailed);
    print_desktop_problem("sleep prevention unavailable: " + text);
    return text;
  }
  inhibitor_ = std::move(*lock);
  print_desktop_problem(fmt::format("sleep prevention active for {} upload(s)", count));
  return std::nullopt;
}

void BackgroundMonitor::release(std::string_view reason) {
  // Idle cycles come through here too; without a held inhibitor nothing is printed and only the
  // count is cleared.
  if (inhibitor_.valid()) {
    inhibitor_.reset();
    print_desktop_problem(fmt::format("sleep prevention released after {} upload(s): {}", held_upload_count_, reason));
  }
  held_upload_count_ = 0;
}

void run_background_monitor(const DesktopStates& states, const std::shared_ptr<std::atomic<bool>>& stop_flag,
                            const std::shared_ptr<BackgroundStatusCell>& status,
                            const platform::SleepInhibitorRequest& request_inhibitor) {
  // Recorded before the first cycle, so the status shows a running monitor even while that cycle
  // is still starting receivers.
  record_background_transfer_status(*status, 0, false, std::nullopt);
  BackgroundMonitor monitor(states, request_inhibitor, status);
  while (true) {
    switch (monitor.run_cycle(*stop_flag)) {
      case BackgroundMonitor::CycleEnd::kStopped:
        return;
      case BackgroundMonitor::CycleEnd::kSettingsFailed:
        std::this_thread::sleep_for(kSettingsFailurePause);
        break;
      case BackgroundMonitor::CycleEnd::kWait:
        wait_between_cycles(*stop_flag);
        break;
    }
  }
}

void start_background_monitor(const DesktopStates& states) {
  if (!states.background) return;
  auto monitor = states.background->monitor.lock();
  if (!monitor) return;
  // A std::thread cannot tell whether its function has returned, so the separate flag decides: not
  // finished means leave it running, finished means the join below has almost nothing to wait for.
  if ((*monitor)->thread && (*monitor)->finished && !(*monitor)->finished->load()) return;
  if ((*monitor)->thread) {
    (*monitor)->thread->join();  // an earlier thread that has ended
    (*monitor)->thread.reset();
  }
  // Each thread gets new flags, so a stop request meant for an earlier one cannot end it.
  auto stop_flag = std::make_shared<std::atomic<bool>>(false);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  try {
    // The thread works on its own copies and shared pointers, so it does not depend on the
    // caller's reference staying alive.
    std::thread thread([states, stop_flag, finished, status = states.background->status,
                        request = states.background->request_inhibitor] {
      run_background_monitor(states, stop_flag, status, request);
      finished->store(true);
    });
    (*monitor)->stop_flag = std::move(stop_flag);
    (*monitor)->finished = std::move(finished);
    (*monitor)->thread = std::move(thread);
  } catch (const std::system_error& error) {
    // The constructor throws before the fields are assigned, so the runtime keeps no thread and a
    // later call can try again.
    print_desktop_problem(fmt::format("unable to start background monitor: {}", error.what()));
  }
}

void stop_background_monitor(const DesktopStates& states) {
  if (!states.background) return;
  std::shared_ptr<std::atomic<bool>> stop_flag;
  std::optional<std::thread> thread;
  {
    auto monitor = states.background->monitor.lock();
    if (!monitor) return;
    stop_flag = std::move((*monitor)->stop_flag);
    // A moved-from optional still counts as filled, with a thread that can't be joined; without
    // the resets below, the next start would take it for an earlier thread and call join on it.
    thread = std::move((*monitor)->thread);
    (*monitor)->stop_flag.reset();
    (*monitor)->thread.reset();
    (*monitor)->finished.reset();
  }
  // The flag is set and the thread joined after the lock is released, so snapshots are not blocked
  // while the last cycle finishes. A second stop finds nothing left to join.
  if (stop_flag) stop_flag->store(true);
  if (thread && thread->joinable()) thread->join();
}

// The order of the tests sets the priority: a disabled setting hides an error, and an error hides
// the upload count. With 2 uploads, no error and prevention not active, as recorded while the
// setting was off, the text says it is waiting.
std::string sleep_warning_status_text(bool warn_before_sleep_interrupts, bool running,
                                      std::uint64_t active_upload_count, bool sleep_prevention_active,
                                      const std::optional<std::string>& sleep_prevention_error) {
  if (!warn_before_sleep_interrupts) {
    return "Disabled in Corvanta settings; computer sleep is not prevented during uploads.";
  }
  if (sleep_prevention_error) {
    return "Background monitor is running; sleep prevention needs attention: " + *sleep_prevention_error;
  }
  if (active_upload_count > 0 && sleep_prevention_active) {
    return fmt::format("Protecting {} active upload(s) from computer sleep.", active_upload_count);
  }
  if (active_upload_count > 0) {
    return fmt::format("{} active upload(s) detected; waiting for sleep assertion.", active_upload_count);
  }
  if (running) return "Background monitor is running; no active upload right now.";
  // Reached when no upload is counted and the monitor is not running, so it describes the feature
  // and not a current state.
  return "System sleep prevention is active during uploads and releases automatically when transfers stop.";
}

}  // namespace corvanta::desktop
