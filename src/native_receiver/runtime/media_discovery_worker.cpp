/*
 * Runs media scans one at a time on the discovery thread. Each round waits on the control, resets
 * the shared progress and copies the scan's paths under the state lock, scans, then takes the lock
 * again to record the outcome. The control's mutex guards the request and stop marks, while the
 * atomic stop and cancel flags are what a scan under way is given to look at.
 */
#include "native_receiver/runtime/media_discovery_worker.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "native_receiver/state/log_line.h"
#include "native_receiver/state/receiver_log.h"
#include "platform/utc_time.h"

namespace corvanta::native_receiver::runtime {
namespace {

// Call with control.mutex held, which guards control.stop.
bool stopping(const std::atomic<bool>& stop_requested, const state::MediaDiscoveryControl& control) {
  return control.stop || stop_requested.load();
}

// Waits for a request, the stop or the end of the 300 s; false: the thread ends.
bool wait_for_scan(const std::atomic<bool>& stop_requested, state::MediaDiscoveryControl& control) {
  std::unique_lock lock(control.mutex);
  // wait_until keeps one deadline, so a spurious wake-up waits only for the rest.
  const auto deadline = std::chrono::steady_clock::now() + kMediaDiscoveryWait;
  // The result is dropped on purpose: running into the deadline also starts a scan, so one follows
  // after 300 s without a request. A request made during a scan stays pending and ends the next
  // wait at once.
  control.wakeup.wait_until(lock, deadline,
                            [&] { return control.pending_request || stopping(stop_requested, control); });
  // Tested before the request, so a stop wins over a pending scan.
  if (stopping(stop_requested, control)) return false;
  control.pending_request = false;
  // A cancel meant for the previous scan must not end the new one.
  control.cancel_flag.store(false);
  return true;
}

struct ScanInputs {
  std::filesystem::path backup_root;
  std::filesystem::path database_path;
};

// Returns copies of the paths, so the scan can start without holding the state lock. Empty when
// the state cannot be locked, which ends the loop.
std::optional<ScanInputs> begin_progress(state::ReceiverStateCell& cell) {
  auto guard = cell.lock();
  if (!guard) return std::nullopt;
  state::MediaDiscoveryProgress& progress = (*guard)->media_discovery;
  // Clears the counters, error and cancelled mark of the last scan.
  progress = state::MediaDiscoveryProgress{};
  progress.running = true;
  progress.started_at = platform::format_utc_now();
  return ScanInputs{(*guard)->backup_root, (*guard)->database_path};
}

void finish_progress(state::ReceiverStateCell& cell, bool cancelled, const std::expected<void, std::string>& scanned) {
  auto guard = cell.lock();
  if (!guard) return;
  state::MediaDiscoveryProgress& p = (*guard)->media_discovery;
  p.running = false;
  p.cancellation_requested = false;
  p.cancelled = cancelled;
  p.completed_at = platform::format_utc_now();
  p.error = scanned ? std::nullopt : std::optional<std::string>(scanned.error());
  // An error goes first: a scan that failed after a cancel is logged as failed, though progress
  // still shows it as cancelled.
  if (!scanned) {
    state::append_receiver_log(**guard, state::LogLine("media_discovery_failed error={}",
                                                       state::log_text(scanned.error())));
  } else if (cancelled) {
    state::append_receiver_log(**guard, state::LogLine(
        "media_discovery_cancelled scanned_files={} hashed_files={} imported_files={}",
        p.scanned_files, p.hashed_files, p.imported_files));
  } else {
    state::append_receiver_log(**guard, state::LogLine(
        "media_discovery_complete scanned_files={} hashed_files={} imported_files={} imported_bytes={}",
        p.scanned_files, p.hashed_files, p.imported_files, p.imported_bytes));
  }
}

}  // namespace

void run_media_discovery_loop_with_hooks(state::SharedReceiverState state,
                                         std::shared_ptr<const std::atomic<bool>> stop_requested,
                                         std::shared_ptr<state::MediaDiscoveryControl> control,
                                         library::MediaDiscoveryScanHooks hooks) {
  while (wait_for_scan(*stop_requested, *control)) {
    std::optional<ScanInputs> inputs = begin_progress(*state);
    if (!inputs) return;
    const library::MediaDiscoveryFlags flags{*stop_requested, control->cancel_flag};
    auto scanned = library::scan_backup_space_media(*state, inputs->backup_root, inputs->database_path,
                                                    flags, hooks);
    // The result tells only success or error, so a cancel is read from the same two flags the scan
    // was given.
    const bool cancelled = stop_requested->load() || control->cancel_flag.load();
    finish_progress(*state, cancelled, scanned);
    if (stop_requested->load()) return;
  }
}

void run_media_discovery_loop(state::SharedReceiverState state,
                              std::shared_ptr<const std::atomic<bool>> stop_requested,
                              std::shared_ptr<state::MediaDiscoveryControl> control) {
  run_media_discovery_loop_with_hooks(std::move(state), std::move(stop_requested), std::move(control), {});
}

// Leaves cancel_flag alone, since a running scan is handed stop_requested as well.
void request_media_discovery_stop(std::atomic<bool>& stop_requested, state::MediaDiscoveryControl& control) {
  std::lock_guard lock(control.mutex);
  stop_requested.store(true);
  control.stop = true;
  control.wakeup.notify_all();
}

}  // namespace corvanta::native_receiver::runtime
