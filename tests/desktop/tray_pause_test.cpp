// Tray pause and resume with real receivers, and a stress run of starts, pauses
// and monitor cycles on three threads. Runs under "receiver_port_range".
#include "desktop/tray_pause.h"

#include <atomic>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/receiver_url_aliases.h"
#include "desktop/space_receivers_fixture.h"
#include "support/expected_matchers.h"

namespace corvanta::desktop {
namespace {

using ::testing::HasSubstr;

using TrayPauseTest = SpaceReceiversFixture;

// The reason expected after the space id when a resume finds a folder missing.
constexpr std::string_view kUnavailable =
    "The backup folder is unavailable. Connect the original drive or choose another folder.";

// Follows one pause through a failed resume and then a successful one, with the list of paused
// spaces carried across all three.
TEST_F(TrayPauseTest, PauseStopsEveryReceiverAndAResumeBringsThemAllOrNone) {
  configure(3);
  // Started out of order on purpose: the paused list below is expected as 0, 1, 2, so it cannot
  // simply reflect the order of the starts.
  for (std::size_t i : {2, 0, 1}) ASSERT_OK(ensure(space_id(i)));
  ::testing::internal::CaptureStderr();
  ASSERT_OK(pause_receivers_from_tray(states_));
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("[Corvanta Desktop] receivers paused from system tray\n"));
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_FALSE(accepts(static_cast<std::uint16_t>(8765 + i)));
    // Another process can take the folder's lock.
    EXPECT_TRUE(testing::run_ok(
        fmt::format("flock -n '{}' true", (space_path(i) / ".corvanta" / "receiver.lock").native())));
  }
  // A stopped receiver's port may be bound by anyone: its alias is gone.
  EXPECT_EQ(registered_control_url("https://127.0.0.1:8765"), std::nullopt);
  EXPECT_EQ((*states_.tray->fields.lock())->paused_backup_space_ids,
            (std::vector<std::string>{space_id(0), space_id(1), space_id(2)}));
  // While paused, an ordinary start is refused, so nothing but a resume brings a receiver back.
  EXPECT_THAT(ensure(space_id(0)), IsErrorWith(std::string(kReceivingPaused)));
  // The pause empties the entries but keeps them in the map.
  EXPECT_EQ((*states_.sessions->slots.lock())->size(), 3u);

  // Renaming the folder stands for an unplugged drive: the configured path no longer exists.
  std::filesystem::rename(space_path(1), dir_ / "unplugged");
  EXPECT_THAT(resume_receivers_from_tray(states_),
              IsErrorWith("unable to resume all paused receivers: " + space_id(1) + ": " + std::string(kUnavailable)));
  // Spaces 0 and 2 have usable folders, but one failure leaves all three stopped.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(slot_running(space_id(i)));
  // The paused flag and the full list survive the failure, so the same resume can be repeated once
  // the folder is back.
  EXPECT_TRUE((*states_.tray->fields.lock())->paused);
  EXPECT_EQ((*states_.tray->fields.lock())->paused_backup_space_ids.size(), 3u);

  std::filesystem::rename(dir_ / "unplugged", space_path(1));
  ::testing::internal::CaptureStderr();
  ASSERT_OK(resume_receivers_from_tray(states_));
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("[Corvanta Desktop] receivers resumed from system tray\n"));
  for (std::size_t i = 0; i < 3; ++i) EXPECT_THAT(health(static_cast<std::uint16_t>(8765 + i)), HasSubstr("\"status\""));
  const TrayReceiverFields tray = **states_.tray->fields.lock();
  EXPECT_FALSE(tray.paused);
  EXPECT_TRUE(tray.paused_backup_space_ids.empty());
}

TEST_F(TrayPauseTest, MissingStatesAndAnEmptyResume) {
  DesktopStates bare;
  EXPECT_THAT(pause_receivers_from_tray(bare), IsErrorWith(std::string(kTrayReceiverStateUnavailable)));
  EXPECT_THAT(resume_receivers_from_tray(bare), IsErrorWith(std::string(kTrayReceiverStateUnavailable)));
  bare.tray = std::make_shared<TrayReceiverRuntime>();
  EXPECT_THAT(pause_receivers_from_tray(bare), IsErrorWith(std::string(kBackupSpaceReceiverStateUnavailable)));
  // The flag is set even though the pause failed for want of the sessions, so receiving counts as
  // paused from then on.
  EXPECT_TRUE((*bare.tray->fields.lock())->paused);
  // No space was recorded as paused, so the resume has nothing to start and succeeds without the
  // sessions.
  ASSERT_OK(resume_receivers_from_tray(bare));
  EXPECT_FALSE((*bare.tray->fields.lock())->paused);
}

// Lets starts and monitor cycles race against 200 pauses. The rule under test is that between a
// finished pause and the next resume no space has a running receiver.
TEST_F(TrayPauseTest, StartsPausesAndMonitorCyclesOnThreeThreads) {
  configure(3);
  states_.background = new_background_transfer_runtime();
  std::atomic<bool> done{false};
  std::atomic<int> running_while_paused{0};
  // Written by the pausing thread alone and read after that thread has been joined, so it needs no
  // lock.
  std::vector<std::string> failures;

  std::jthread starter([&] {
    // Results are dropped because a start that meets a pause is refused, which is expected here.
    for (int round = 0; !done.load(); ++round) (void)ensure(space_id(static_cast<std::size_t>(round % 3)));
  });
  std::jthread monitor([&] {
    // Each call hands over its own duplicate of descriptor 0, so the owner can close it without
    // closing standard input.
    BackgroundMonitor cycles(states_, [] { return std::expected<platform::UniqueFd, std::string>(platform::UniqueFd(::dup(0))); },
                             states_.background->status);
    const std::atomic<bool> never{false};
    while (!done.load()) (void)cycles.run_cycle(never);
  });
  {
    // Ends with the enclosing block, whose exit joins this thread. The other two therefore keep
    // racing until the last round is over.
    std::jthread pauser([&] {
      for (int round = 0; round < 200; ++round) {
        if (auto paused = pause_receivers_from_tray(states_); !paused) failures.push_back(paused.error());
        {
          // Held across the whole scan, so no other thread can change the map meanwhile. It is
          // released before the resume, which needs it to start receivers.
          auto slots = states_.sessions->slots.lock();
          for (auto& [id, slot] : **slots) {
            if (slot.running) running_while_paused.fetch_add(1);
          }
        }
        if (auto resumed = resume_receivers_from_tray(states_); !resumed) failures.push_back(resumed.error());
      }
    });
  }
  // Must be set before the test returns: the destructors of the two remaining threads join them,
  // and their loops end on this flag alone.
  done.store(true);
  EXPECT_EQ(running_while_paused.load(), 0);
  EXPECT_THAT(failures, ::testing::IsEmpty());
}

}  // namespace
}  // namespace corvanta::desktop
