// The desktop's receiver starts never create the backup folder and refuse one on
// another volume than the recorded one, before anything is created in it. None
// of these starts gets as far as binding a port.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/background_monitor.h"
#include "desktop/backup_space_receiver_sessions.h"
#include "desktop/desktop_fixture.h"
#include "desktop/desktop_states.h"
#include "desktop/settings_file.h"
#include "native_receiver/runtime/receiver_lifecycle.h"
#include "native_receiver/state/backup_layout.h"
#include "support/expected_matchers.h"
#include "support/fake_volume_env.h"

namespace corvanta::desktop {
namespace {

namespace runtime = native_receiver::runtime;
using native_receiver::state::kBackupFolderUnavailable;

// Only the difference between the two identities matters: one is recorded for the space, the other
// is what the fake reports for the folder.
constexpr platform::VolumeIdentity kDrive{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
constexpr platform::VolumeIdentity kSystemDisk{2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};

class BackupFolderStartRuleTest : public DesktopFixture {
 protected:
  // Leaves expected_volume unset, so a start built from this is judged by the folder alone until a
  // test records a volume in it.
  runtime::ReceiverStartRequest request(const std::filesystem::path& root) const {
    runtime::ReceiverStartRequest r;
    r.receiver_url = "https://127.0.0.1:8765";
    r.backup_root = root;
    r.desktop_name = "Corvanta Desktop";
    r.backup_space_name = "Drive";
    r.backup_space_id = "drive";
    return r;
  }
  // A member, so it outlives the ScopedEnv that each test body declares locally and that refers to
  // it.
  testing::FakeVolumeEnv volumes_;
};

TEST_F(BackupFolderStartRuleTest, AMissingFolderIsNeverCreatedAndAnotherVolumeIsRefused) {
  runtime::NativeReceiverHandle handle;
  // Neither "mnt" nor "drive" exists at this point. Looking for the parent afterwards catches even
  // a partly created path.
  EXPECT_THAT(runtime::start_native_receiver(handle, request(dir_ / "mnt" / "drive")),
              IsErrorWith(std::string(kBackupFolderUnavailable)));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "mnt"));

  // The mount point of an unplugged drive: a folder on the system disk.
  std::filesystem::create_directories(dir_ / "mnt" / "drive");
  // Placing "mnt" covers the "drive" folder below it. The folder now exists, so the differing
  // volume is the only reason left to refuse the second start.
  volumes_.place(dir_ / "mnt", kSystemDisk);
  platform::ScopedEnv scope(volumes_);
  runtime::ReceiverStartRequest start = request(dir_ / "mnt" / "drive");
  start.expected_volume = kDrive;
  EXPECT_THAT(runtime::start_native_receiver(handle, start), IsErrorWith(std::string(kBackupFolderUnavailable)));
  // The state folder would be the first trace of a start that checked the volume too late.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "mnt" / "drive" / ".corvanta"));
  // Both refused starts used this handle, and neither may leave it marked as running.
  EXPECT_FALSE(handle.running);
}

TEST_F(BackupFolderStartRuleTest, TheEnsureAndTheMonitorTreatTheSpaceAsUnavailable) {
  const std::filesystem::path mount = dir_ / "mnt" / "drive";
  std::filesystem::create_directories(mount);
  volumes_.place(dir_ / "mnt", kSystemDisk);
  platform::ScopedEnv scope(volumes_);
  DesktopSettings settings = default_desktop_settings();
  settings.backup_spaces.push_back(BackupSpace{"drive", "Drive", mount.native(), kDrive, "1", "1"});
  // The settings have to be on disk before the calls below: the ensure receives only the id
  // "drive", not the space with its path and recorded volume. The fixture's home keeps this file
  // apart from the user's own.
  ASSERT_TRUE(write_desktop_settings(settings));

  DesktopStates states;
  states.sessions = std::make_shared<BackupSpaceReceiverSessions>();
  states.session = std::make_shared<ReceiverSession>();
  states.tray = std::make_shared<TrayReceiverRuntime>();
  states.background = new_background_transfer_runtime();
  // A fixed loopback address keeps the test independent of the machine's network interfaces.
  states.local_address = []() -> std::expected<std::string, std::string> { return std::string("127.0.0.1"); };
  // Asked for directly, the unavailable space comes back as an error to the caller. The monitor
  // below meets the same space and reports it as a count instead.
  EXPECT_THAT(ensure_backup_space_receiver_session("drive", *states.sessions, *states.session, *states.tray,
                                                   std::nullopt, states.local_address),
              IsErrorWith(std::string(kBackupFolderUnavailable)));
  BackgroundMonitor monitor(states, nullptr, states.background->status);
  const std::atomic<bool> running{false};
  ::testing::internal::CaptureStderr();
  // The capture starts right before this cycle, so the comparison covers its whole stderr output.
  // The space is counted as unavailable and not also as a receiver needing attention, hence 1 and
  // 0.
  monitor.run_cycle(running);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[Corvanta Desktop] background receiver startup needs attention: 1 unavailable backup space(s), 0 "
            "receiver(s) need attention\n");
  // Checked last, so it covers both the ensure and the monitor cycle.
  EXPECT_FALSE(std::filesystem::exists(mount / ".corvanta"));
}

// Compares device numbers from stat instead of volume identities. The folder's own number passes,
// no number means no comparison, and the number plus one stands for a folder that has since moved
// to another device.
TEST(RunningReceiverGuardTest, AFolderOnAnotherDeviceThanAtTheStartIsUnavailable) {
  testing::TempDir dir;
  struct stat folder {};
  ASSERT_EQ(::stat(dir.path().c_str(), &folder), 0);
  EXPECT_OK(native_receiver::state::ensure_backup_folder_available(dir.path(), folder.st_dev));
  EXPECT_OK(native_receiver::state::ensure_backup_folder_available(dir.path(), std::nullopt));
  EXPECT_THAT(native_receiver::state::ensure_backup_folder_available(dir.path(), folder.st_dev + 1),
              IsErrorWith(std::string(kBackupFolderUnavailable)));
}

}  // namespace
}  // namespace corvanta::desktop
