// The background monitor: one thread that, about every 5 seconds, re-reads the
// settings, starts the receivers of available backup spaces, counts the uploads in
// transfer and keeps the computer awake while there are any. What it sees goes to
// a small shared status record and, when a problem's text changes, to stderr.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "desktop/desktop_states.h"
#include "native_receiver/state/poisonable_mutex.h"
#include "native_receiver/state/space_status.h"
#include "platform/sleep_inhibitor.h"

namespace corvanta::desktop {

struct BackgroundTransferStatus {
  std::string checked_at;  // UTC time text of the last update
  std::optional<std::string> sleep_prevention_error;
  std::uint64_t active_upload_count = 0;
  bool running = false;
  bool sleep_prevention_active = false;
};

using BackgroundStatusCell = native_receiver::state::Poisonable<BackgroundTransferStatus>;

struct MonitorThread {
  std::shared_ptr<std::atomic<bool>> stop_flag;
  std::shared_ptr<std::atomic<bool>> finished;  // set by the thread as it ends
  std::optional<std::thread> thread;
};

class BackgroundTransferRuntime {
 public:
  explicit BackgroundTransferRuntime(platform::SleepInhibitorRequest request_inhibitor);

  std::shared_ptr<BackgroundStatusCell> status;
  native_receiver::state::Poisonable<MonitorThread> monitor;
  const platform::SleepInhibitorRequest request_inhibitor;
};

// A fresh status cell (checked now, nothing running), no thread.
std::shared_ptr<BackgroundTransferRuntime> new_background_transfer_runtime(
    platform::SleepInhibitorRequest request_inhibitor = platform::request_sleep_inhibitor);

// Starts the monitor thread unless one runs; a thread the system refuses prints
// "unable to start background monitor: {}" and leaves the runtime without one.
void start_background_monitor(const DesktopStates& states);

// Sets the stop flag and joins the thread; returns within a 250 ms step of a wait.
void stop_background_monitor(const DesktopStates& states);

// A copy of the status, or the default record when the runtime is missing or poisoned.
BackgroundTransferStatus background_transfer_snapshot(const DesktopStates& states);

// Under the status lock: running, the count, the flag, the error (absent clears it), now.
void record_background_transfer_status(BackgroundStatusCell& cell, std::uint64_t active_upload_count,
                                       bool sleep_prevention_active,
                                       const std::optional<std::string>& sleep_prevention_error);

// The monitor thread's own state; one cycle at a time, so tests drive it directly.
class BackgroundMonitor {
 public:
  enum class CycleEnd { kWait, kSettingsFailed, kStopped };

  // The uploads in transfer over the spaces' paths.
  using UploadCounter = std::function<std::uint64_t(const std::vector<std::string>&)>;

  BackgroundMonitor(DesktopStates states, platform::SleepInhibitorRequest request_inhibitor,
                    std::shared_ptr<BackgroundStatusCell> status,
                    UploadCounter count_uploads = native_receiver::state::count_active_uploads_in_spaces);

  // Steps 1 to 7 of a cycle; the caller waits as the result says.
  CycleEnd run_cycle(const std::atomic<bool>& stop_flag);

  bool holds_sleep_prevention() const { return inhibitor_.valid(); }

 private:
  std::optional<std::string> start_receivers(const DesktopSettings& settings);
  void report_attention(std::string_view prefix, const std::optional<std::string>& text);
  std::optional<std::string> hold(std::uint64_t count);
  void release(std::string_view reason);

  DesktopStates states_;
  platform::SleepInhibitorRequest request_inhibitor_;
  std::shared_ptr<BackgroundStatusCell> status_;
  UploadCounter count_uploads_;
  platform::UniqueFd inhibitor_;  // held while open
  std::uint64_t held_upload_count_ = 0;
  std::optional<std::string> last_attention_text_;
};

// The thread body: the first status record, then cycles with their waits until stopped.
void run_background_monitor(const DesktopStates& states, const std::shared_ptr<std::atomic<bool>>& stop_flag,
                            const std::shared_ptr<BackgroundStatusCell>& status,
                            const platform::SleepInhibitorRequest& request_inhibitor);

// The environment check's line on sleep prevention.
std::string sleep_warning_status_text(bool warn_before_sleep_interrupts, bool running,
                                      std::uint64_t active_upload_count, bool sleep_prevention_active,
                                      const std::optional<std::string>& sleep_prevention_error);

}  // namespace corvanta::desktop
