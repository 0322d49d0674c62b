// Monitor cycles one at a time with the address seam, an upload counter and a
// fake inhibitor (a pipe whose write end is "the lock"). Some cycles start real
// receivers: runs under "receiver_port_range".
#include "desktop/background_monitor.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/space_receivers_fixture.h"
#include "support/expected_matchers.h"

namespace corvanta::desktop {
namespace {

using ::testing::HasSubstr;

// The tests call cycles by hand on their own thread, so nothing runs between two checks. The
// monitor remembers what it has printed and what it holds, which is why a test keeps one monitor
// for all its cycles.
class BackgroundMonitorTest : public SpaceReceiversFixture {
 protected:
  BackgroundMonitorTest() { states_.background = new_background_transfer_runtime(); }

  // A monitor whose inhibitor hands out the write end of a fresh pipe, and which
  // counts `uploads_` active uploads.
  BackgroundMonitor monitor() {
    // The callbacks capture this, so the monitor must not outlive the fixture; in exchange a test
    // can change uploads_ or refuse_ between cycles. Refused requests are counted as well.
    return BackgroundMonitor(
        states_,
        [this]() -> std::expected<platform::UniqueFd, std::string> {
          ++inhibit_calls_;
          if (refuse_) return std::unexpected(std::string(platform::kSleepPreventionRequestFailed));
          int ends[2];
          // Close-on-exec keeps the write end out of any program started later. An inherited copy
          // would hold the pipe open after the monitor had let go of the lock.
          if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe"));
          read_end_ = platform::UniqueFd(ends[0]);
          return platform::UniqueFd(ends[1]);
        },
        states_.background->status, [this](const std::vector<std::string>&) { return uploads_; });
  }

  // Runs one cycle and returns the desktop's lines it printed (receivers echo
  // their own log lines too).
  std::string cycle(BackgroundMonitor& m, bool stop = false) {
    const std::atomic<bool> flag{stop};
    ::testing::internal::CaptureStderr();
    last_end_ = m.run_cycle(flag);
    std::istringstream printed(::testing::internal::GetCapturedStderr());
    std::string lines;
    for (std::string line; std::getline(printed, line);) {
      // Anything without the desktop's prefix is dropped, so an empty result means that the
      // monitor itself printed nothing.
      if (line.starts_with("[Corvanta Desktop] ")) lines += line + "\n";
    }
    return lines;
  }

  // Whether the lock's other end reads end-of-file (the lock was released).
  bool lock_released() {
    // Nothing is ever written to the pipe, so an event can only mean that the write end was
    // closed. The zero timeout makes this a look at the present state and not a wait.
    pollfd p{read_end_.get(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLIN | POLLHUP)) != 0;
  }

  // Goes through the settings file, which is how the running monitor learns of the change in its
  // next cycle.
  void set_start_on_open(bool on) {
    DesktopSettings settings = *read_desktop_settings(desktop_settings_path());
    settings.start_receiver_on_open = on;
    ASSERT_TRUE(write_desktop_settings(settings));
  }

  BackgroundTransferStatus status() { return background_transfer_snapshot(states_); }

  std::uint64_t uploads_ = 0;
  bool refuse_ = false;
  int inhibit_calls_ = 0;
  platform::UniqueFd read_end_;
  BackgroundMonitor::CycleEnd last_end_{};
};

TEST_F(BackgroundMonitorTest, ALastingProblemIsPrintedOnceAndAgainAfterItCleared) {
  configure(2);
  std::filesystem::remove_all(space_path(0));
  std::filesystem::remove_all(space_path(1));
  // Leaves the fixture without a network address, which matters once a space is available again
  // below.
  address_.clear();
  BackgroundMonitor m = monitor();
  const std::string line =
      "[Corvanta Desktop] background receiver startup needs attention: 2 unavailable backup space(s), 0 receiver(s) "
      "need attention\n";
  EXPECT_EQ(cycle(m), line);
  EXPECT_EQ(cycle(m), "");
  EXPECT_EQ(cycle(m), "");
  // With starting turned off there is no problem to report, and the monitor forgets the one it
  // printed. Turning it on again therefore prints the same line a second time.
  set_start_on_open(false);
  EXPECT_EQ(cycle(m), "");
  set_start_on_open(true);
  EXPECT_EQ(cycle(m), line);

  // An available space without an address needs attention; its folder is never created.
  std::filesystem::create_directories(space_path(0));
  // The text differs from the last one, so it is printed at once. Space 0 has moved from
  // unavailable to needing attention, for want of an address, and space 1 is still missing.
  EXPECT_EQ(cycle(m),
            "[Corvanta Desktop] background receiver startup needs attention: 1 unavailable backup space(s), 1 "
            "receiver(s) need attention\n");
  EXPECT_FALSE(std::filesystem::exists(space_path(1)));
}

// The failure ends the cycle with its own result, and the unchanged message is not repeated in the
// next one.
TEST_F(BackgroundMonitorTest, SettingsFailureIsPrintedOnceAndTouchesNothing) {
  write_settings_text("{ not json");
  BackgroundMonitor m = monitor();
  EXPECT_THAT(cycle(m), HasSubstr("[Corvanta Desktop] background settings need attention: unable to parse desktop settings"));
  EXPECT_EQ(last_end_, BackgroundMonitor::CycleEnd::kSettingsFailed);
  EXPECT_EQ(cycle(m), "");
  EXPECT_FALSE(status().running);
}

TEST_F(BackgroundMonitorTest, APausedTrayOrStartOffStartsNothingAndAnAddressChangeReaddresses) {
  configure(1);
  BackgroundMonitor m = monitor();
  (*states_.tray->fields.lock())->paused = true;
  EXPECT_EQ(cycle(m), "");
  EXPECT_FALSE(slot_running(space_id(0)));
  (*states_.tray->fields.lock())->paused = false;
  set_start_on_open(false);
  EXPECT_EQ(cycle(m), "");
  EXPECT_FALSE(slot_running(space_id(0)));

  set_start_on_open(true);
  EXPECT_EQ(cycle(m), "");
  ASSERT_TRUE(slot_running(space_id(0)));
  // Copies the URL, since the lock taken in this expression is gone at its end.
  auto before = (*states_.sessions->slots.lock())->at(space_id(0)).running->control_url;
  EXPECT_THAT(health(8765), HasSubstr("\"status\""));

  // A new address changes the public URL of the running receiver, while its control URL stays the
  // same as before.
  address_ = "localhost";
  EXPECT_EQ(cycle(m), "");
  auto slots = states_.sessions->slots.lock();
  const auto& running = *(*slots)->at(space_id(0)).running;
  EXPECT_EQ(running.receiver_url, "https://localhost:8765");
  EXPECT_EQ(running.control_url, before);
}

// One monitor goes through hold, release, refusal, recovery and exit. The lock is requested when
// uploads appear, and the changed count from 2 to 3 neither asks again nor prints.
TEST_F(BackgroundMonitorTest, HoldAndReleaseCarryTheirCountsAndReasons) {
  configure(0, false);
  BackgroundMonitor m = monitor();
  uploads_ = 2;
  EXPECT_EQ(cycle(m), "[Corvanta Desktop] sleep prevention active for 2 upload(s)\n");
  EXPECT_TRUE(status().sleep_prevention_active);
  EXPECT_FALSE(lock_released());
  uploads_ = 3;
  EXPECT_EQ(cycle(m), "");  // already held: one request only
  EXPECT_EQ(inhibit_calls_, 1);
  uploads_ = 0;
  // The count is the last one seen while the lock was held, 3, and neither the 2 it was taken for
  // nor the present 0.
  EXPECT_EQ(cycle(m), "[Corvanta Desktop] sleep prevention released after 3 upload(s): idle or disabled\n");
  EXPECT_TRUE(lock_released());
  EXPECT_EQ(status().active_upload_count, 0u);

  refuse_ = true;
  uploads_ = 1;
  // Unlike a startup problem, a refused request is printed in each cycle, because each cycle tries
  // again. The status keeps the reason until a request succeeds.
  const std::string refused =
      "[Corvanta Desktop] sleep prevention unavailable: unable to request system sleep prevention state\n";
  EXPECT_EQ(cycle(m), refused);
  EXPECT_EQ(cycle(m), refused);  // tried and printed again each cycle
  EXPECT_EQ(status().sleep_prevention_error, "unable to request system sleep prevention state");
  EXPECT_FALSE(status().sleep_prevention_active);

  refuse_ = false;
  EXPECT_EQ(cycle(m), "[Corvanta Desktop] sleep prevention active for 1 upload(s)\n");
  EXPECT_EQ(status().sleep_prevention_error, std::nullopt);
  // The stop flag releases the lock although one upload is still active, and the message gives the
  // exit as the reason.
  EXPECT_EQ(cycle(m, true), "[Corvanta Desktop] sleep prevention released after 1 upload(s): desktop exiting\n");
  EXPECT_EQ(last_end_, BackgroundMonitor::CycleEnd::kStopped);
  EXPECT_TRUE(lock_released());
  const BackgroundTransferStatus stopped = status();
  EXPECT_FALSE(stopped.running);
  EXPECT_EQ(stopped.active_upload_count, 0u);
}

// The setting governs the lock and not the counting: the status still reports four uploads, but no
// request is made.
TEST_F(BackgroundMonitorTest, WithTheWarningOffUploadsAreCountedAndNothingIsHeld) {
  configure(0, false);
  DesktopSettings settings = *read_desktop_settings(desktop_settings_path());
  settings.warn_before_sleep_interrupts = false;
  ASSERT_TRUE(write_desktop_settings(settings));
  BackgroundMonitor m = monitor();
  uploads_ = 4;
  EXPECT_EQ(cycle(m), "");
  EXPECT_EQ(inhibit_calls_, 0);
  EXPECT_EQ(status().active_upload_count, 4u);
  EXPECT_FALSE(status().sleep_prevention_active);
}

// Here the real monitor runs on its own thread. Half a second lets it finish a cycle and start
// waiting; the stop has to interrupt that wait, and a second stop must be harmless.
TEST_F(BackgroundMonitorTest, StopDuringTheWaitReturnsWithoutWaitingItOut) {
  configure(0, false);
  start_background_monitor(states_);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(status().running);
  const auto started = std::chrono::steady_clock::now();
  stop_background_monitor(states_);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_FALSE(status().running);
  stop_background_monitor(states_);  // nothing left to stop
}

// Each of the first rows also meets the conditions of later ones, which pins the order. The first
// has an error, uploads and an active lock, yet the disabled setting wins; the second has the same
// values with the setting on, and the error wins over the active lock.
TEST(SleepWarningStatusTextTest, FirstMatchingRowWins) {
  struct Case {
    bool warn, running;
    std::uint64_t count;
    bool active;
    std::optional<std::string> error;
    std::string text;
  } cases[] = {
      {false, true, 2, true, "e", "Disabled in Corvanta settings; computer sleep is not prevented during uploads."},
      {true, true, 2, true, "e", "Background monitor is running; sleep prevention needs attention: e"},
      {true, true, 2, true, std::nullopt, "Protecting 2 active upload(s) from computer sleep."},
      {true, true, 2, false, std::nullopt, "2 active upload(s) detected; waiting for sleep assertion."},
      {true, true, 0, false, std::nullopt, "Background monitor is running; no active upload right now."},
      {true, false, 0, false, std::nullopt,
       "System sleep prevention is active during uploads and releases automatically when transfers stop."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sleep_warning_status_text(c.warn, c.running, c.count, c.active, c.error), c.text);
  }
}

}  // namespace
}  // namespace corvanta::desktop
