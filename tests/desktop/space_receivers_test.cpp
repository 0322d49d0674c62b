// Receivers of backup spaces on their fixed ports: ports and the fallback range,
// reuse and re-addressing, the Desktop session, the single-folder receiver and the
// exit. Runs under the resource lock "receiver_port_range".
#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/local_receiver.h"
#include "desktop/receiver_client.h"
#include "desktop/receiver_url_aliases.h"
#include "desktop/space_receivers_fixture.h"
#include "native_receiver/runtime/listeners.h"
#include "support/expected_matchers.h"
#include "support/mount_namespace.h"

namespace corvanta::desktop {
namespace {

using ::testing::HasSubstr;
namespace runtime = native_receiver::runtime;

using SpaceReceiversTest = SpaceReceiversFixture;

// Binds on all addresses, so a listener on any local address makes it fail. The probe's own socket
// is a temporary that ends with the statement, so the port is not kept.
bool port_is_free(std::uint16_t port) {
  return runtime::bind_tcp_listener(platform::Ipv4Address{0, 0, 0, 0}, port).has_value();
}

// Checks the port rule twice: first with every preferred port free, then with the middle one taken
// by a foreign socket.
TEST_F(SpaceReceiversTest, ThreeSpacesListenOnTheirPortsAndAHeldPortMovesOnlyItsSpace) {
  configure(3);
  for (std::size_t i = 0; i < 3; ++i) {
    auto status = ensure(space_id(i));
    ASSERT_OK(status);
    // The preferred port is 8765 plus the position of the space in the settings, so space-2 gets
    // 8767.
    EXPECT_EQ(status->port, 8765 + i);
    EXPECT_EQ(status->receiver_url, fmt::format("https://127.0.0.1:{}", 8765 + i));
    EXPECT_THAT(health(status->port), HasSubstr("\"status\""));
  }
  // Releases 8766 so that the test itself can take it.
  stop_all_receivers(states_);

  auto held = runtime::bind_tcp_listener(platform::Ipv4Address{0, 0, 0, 0}, 8766);
  ASSERT_TRUE(held);
  // On Linux, sockets that set SO_REUSEADDR may share a bound port as long as none of them
  // listens. Listening makes the hold firm whatever options the sockets carry.
  ASSERT_EQ(::listen(held->get(), 1), 0);
  std::vector<std::uint16_t> ports;
  for (std::size_t i = 0; i < 3; ++i) {
    auto status = ensure(space_id(i));
    ASSERT_OK(status);
    ports.push_back(status->port);
  }
  // With three spaces the fallback range starts at 8768.
  EXPECT_EQ(ports, (std::vector<std::uint16_t>{8765, 8768, 8767}));
  EXPECT_THAT(health(8768), HasSubstr("\"status\""));
}

TEST_F(SpaceReceiversTest, The31stSpaceGetsTheLastPortAndThe32ndFailsLeavingAnEmptyEntry) {
  configure(32);
  // Position 30 gives 8765 + 30 = 8795, the end of the range. Position 31 would give 8796 and is
  // refused with no attempt at another port, although most of the range is free.
  auto last = ensure(space_id(30));
  ASSERT_OK(last);
  EXPECT_EQ(last->port, 8795);
  EXPECT_THAT(ensure(space_id(31)), IsErrorWith(std::string("backup space receiver port 8796 is outside 8765-8795")));
  auto slots = states_.sessions->slots.lock();
  // The map entry is made before the port is checked, so it outlives the failure. Code that walks
  // the map has to test running and not rely on an entry being there.
  ASSERT_TRUE((*slots)->contains(space_id(31)));
  EXPECT_FALSE((*slots)->at(space_id(31)).running);
}

TEST_F(SpaceReceiversTest, ASecondEnsureReusesAndAnotherHostReaddressesInPlace) {
  configure(1);
  auto first = ensure(space_id(0));
  ASSERT_OK(first);
  // Longer than one second, so the uptime rises even when it is counted in whole seconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  auto again = ensure(space_id(0));
  ASSERT_OK(again);
  // The control URL belongs to one started receiver, so an equal value shows that it was reused
  // and not restarted.
  EXPECT_EQ(again->control_url, first->control_url);
  EXPECT_GT(again->uptime_seconds, first->uptime_seconds);

  // Only the advertised host changes. Port and control URL stay the same, which shows that the
  // listeners kept running.
  auto moved = ensure(space_id(0), std::string("localhost"));
  ASSERT_OK(moved);
  EXPECT_EQ(moved->receiver_url, "https://localhost:8765");
  EXPECT_EQ(moved->port, 8765);
  EXPECT_EQ(moved->control_url, first->control_url);
  // The alias moves with the address: the new URL leads to the same control URL, and the old one
  // is no longer registered.
  EXPECT_EQ(registered_control_url("https://localhost:8765"), first->control_url);
  EXPECT_EQ(registered_control_url("https://127.0.0.1:8765"), std::nullopt);
  // The Desktop session belongs to this space, so its stored URL has to follow the new host or it
  // would point at an address without an alias.
  EXPECT_EQ((*states_.session->fields.lock())->receiver_url, "https://localhost:8765");
  // The same host again changes nothing.
  auto same = ensure(space_id(0), std::string("localhost"));
  ASSERT_OK(same);
  EXPECT_EQ(same->receiver_url, "https://localhost:8765");
}

TEST_F(SpaceReceiversTest, AReceiverWhoseListenersEndedIsStartedAgainOnItsPreferredPort) {
  configure(1);
  auto first = ensure(space_id(0));
  ASSERT_OK(first);
  {
    // The inner block ends the lock before the next start, which needs the same map.
    auto slots = states_.sessions->slots.lock();
    runtime::RunningReceiver& running = *(*slots)->at(space_id(0)).running;
    // The stop flag is set before the listeners are woken, so a woken listener finds it. In the
    // other order it could wake, see no request and go back to waiting.
    running.stop_requested->store(true);
    runtime::wake_listener(running.tls_port);
    runtime::wake_listener(running.control_port);
    // Polls for at most 100 times 20 ms, about two seconds. The entry still holds the receiver
    // while its listener thread has ended, which is the state the next start must recognise.
    for (int i = 0; i < 100 && !running.tls_listener_thread->finished(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  auto again = ensure(space_id(0));
  ASSERT_OK(again);
  EXPECT_EQ(again->port, 8765);
  // A different control URL shows a fresh receiver in place of the dead one, and the alias for the
  // unchanged public URL must now lead to it.
  EXPECT_NE(again->control_url, first->control_url);
  EXPECT_EQ(registered_control_url(again->receiver_url), again->control_url);
  EXPECT_THAT(health(8765), HasSubstr("\"status\""));
}

TEST_F(SpaceReceiversTest, TheDesktopSessionStaysWithTheFirstSpaceUntilAnotherIsAuthorized) {
  configure(2);
  auto a = ensure(space_id(0));
  auto b = ensure(space_id(1));
  ASSERT_OK(a);
  ASSERT_OK(b);
  // The token is copied out, and the lock is held only for this statement, so the calls that
  // follow can take it.
  const std::string token = *(*states_.session->fields.lock())->desktop_token;
  EXPECT_EQ((*states_.session->fields.lock())->backup_space_id, space_id(0));
  auto devices = get_receiver_json(a->receiver_url, "/api/v1/devices", token);
  ASSERT_OK(devices);
  EXPECT_THAT(devices->dump(), HasSubstr("desktop-ui"));
  // The token was issued for the first space's receiver, so the second one answers 401 although
  // both run in the same process.
  EXPECT_THAT(get_receiver_json(b->receiver_url, "/api/v1/devices", token), IsErrorWith(HasSubstr("401")));

  auto authorized = authorize_desktop_session_for_space(space_id(1), *states_.sessions, *states_.session);
  ASSERT_OK(authorized);
  EXPECT_EQ(authorized->base_url, b->receiver_url);
  // The reply leaves the token empty; the working one is in the session fields, from where it is
  // read and used against the second receiver.
  EXPECT_EQ(authorized->desktop_token, "");
  const ReceiverSessionFields switched = **states_.session->fields.lock();
  EXPECT_EQ(switched.backup_space_id, space_id(1));
  EXPECT_EQ(switched.receiver_url, b->receiver_url);
  // Roots are compared in canonical form, so the expected path is resolved in the same way.
  EXPECT_THAT(switched.known_library_roots, ::testing::Contains(std::filesystem::canonical(space_path(1))));
  EXPECT_OK(get_receiver_json(b->receiver_url, "/api/v1/devices", *switched.desktop_token));
  // Ensuring the first space again does not switch back.
  ASSERT_OK(ensure(space_id(0)));
  EXPECT_EQ((*states_.session->fields.lock())->backup_space_id, space_id(1));

  ASSERT_OK(reset_receiver_for_backup_directory_change(*states_.single_folder, *states_.session));
  const ReceiverSessionFields cleared = **states_.session->fields.lock();
  // The four fields are cleared together, so no token is left paired with the URL or space of
  // another session.
  EXPECT_FALSE(cleared.desktop_token || cleared.receiver_url || cleared.backup_space_id || cleared.client_device_id);
  EXPECT_TRUE(cleared.known_library_roots.empty());

  // The configuration is checked before the receiver: an unknown space gets this error, while a
  // configured one without a receiver gets "not running" further down.
  EXPECT_THAT(authorize_desktop_session_for_space("space-9", *states_.sessions, *states_.session),
              IsErrorWith(std::string("backup space is not configured")));
  // The id is trimmed here, so the padded form finds the entry of space-1.
  ASSERT_OK(remove_backup_space_receiver_session(*states_.sessions, "  " + space_id(1) + " "));
  EXPECT_FALSE(accepts(b->port));
  EXPECT_EQ(registered_control_url(b->receiver_url), std::nullopt);
  EXPECT_THAT(authorize_desktop_session_for_space(space_id(1), *states_.sessions, *states_.session),
              IsErrorWith(std::string("backup space receiver is not running")));
  // Removing a space that has no entry succeeds, so callers need not check first.
  EXPECT_OK(remove_backup_space_receiver_session(*states_.sessions, "never-there"));
}

TEST_F(SpaceReceiversTest, TheSingleFolderReceiverAndTheFolderLock) {
  configure(1);
  auto space = ensure(space_id(0));
  ASSERT_OK(space);
  const std::string root = space_path(0).native();
  // The folder lock keeps a second receiver off the first space's folder.
  EXPECT_THAT(ensure_local_receiver(root, true, *states_.single_folder, *states_.session, states_.local_address),
              IsErrorWith(std::string("another receiver is already using this backup folder")));
  // The folder is still locked by the space's receiver, yet this error comes back instead of the
  // lock error: an unopened folder is refused before the lock is tried.
  EXPECT_THAT(ensure_local_receiver(root, false, *states_.single_folder, *states_.session, states_.local_address),
              IsErrorWith(std::string("open the backup directory before starting the receiver")));
  EXPECT_THAT(ensure_local_receiver(root + "x", true, *states_.single_folder, *states_.session,
                                    states_.local_address),
              IsErrorWith(std::string("selected backup directory does not match confirmed settings")));
  // Stopping the space's receiver releases the folder lock and port 8765, both of which the
  // single-folder receiver needs next.
  ASSERT_OK(remove_backup_space_receiver_session(*states_.sessions, space_id(0)));
  // Clears what the space left in the Desktop session, so the token and library roots checked
  // below come from the single-folder start alone.
  ASSERT_OK(reset_receiver_for_backup_directory_change(*states_.single_folder, *states_.session));

  // The padded path is accepted, so it is trimmed before it is compared with the confirmed
  // settings.
  auto local = ensure_local_receiver(" " + root + " ", true, *states_.single_folder, *states_.session,
                                     states_.local_address);
  ASSERT_OK(local);
  EXPECT_EQ(local->port, 8765);
  EXPECT_EQ(local->backup_space_id, "legacy-default");
  const std::string token = *(*states_.session->fields.lock())->desktop_token;
  auto pairing = get_receiver_json(local->receiver_url, "/api/v1/pairing", token);
  ASSERT_OK(pairing);
  EXPECT_EQ(pairing->value("backup_space_id", ""), "legacy-default");
  // Known library roots are not added by this flow.
  EXPECT_TRUE((*states_.session->fields.lock())->known_library_roots.empty());
  auto again = ensure_local_receiver(root, true, *states_.single_folder, *states_.session, states_.local_address);
  ASSERT_OK(again);
  // The same control URL shows that a repeated start returns the running receiver.
  EXPECT_EQ(again->control_url, local->control_url);
}

TEST_F(SpaceReceiversTest, ExitStopsEveryReceiverEvenWithAPoisonedSessionsLock) {
  configure(2);
  std::filesystem::create_directories(dir_ / "root");
  // Drops the spaces and confirms another folder, so the single-folder receiver can start first
  // and take 8765.
  DesktopSettings settings = *read_desktop_settings(desktop_settings_path());
  settings.backup_root = (dir_ / "root").native();
  settings.backup_spaces.clear();
  ASSERT_TRUE(write_desktop_settings(settings));
  auto local =
      ensure_local_receiver((dir_ / "root").native(), true, *states_.single_folder, *states_.session,
                            states_.local_address);
  ASSERT_OK(local);
  // Puts the two spaces back while the single-folder receiver keeps running on a folder that
  // neither of them uses.
  configure(2);
  ASSERT_OK(ensure(space_id(0)));
  ASSERT_OK(ensure(space_id(1)));
  ASSERT_EQ(local->port, 8765);  // the spaces took their fallback ports

  stop_all_receivers(states_);
  // With 8765 held, space 0 moves to 8767, the first port after the two preferred ones, and space
  // 1 can keep 8766. The list covers these and one port beyond.
  for (std::uint16_t port : {8765, 8766, 8767, 8768}) EXPECT_TRUE(port_is_free(port)) << port;
  EXPECT_FALSE(slot_running(space_id(0)));

  // The settings written last confirm space 0's folder as the backup root, so this start passes
  // the settings check. It also needs the folder lock that the stop above released.
  auto again = ensure_local_receiver(space_path(0).native(), true, *states_.single_folder, *states_.session,
                                     states_.local_address);
  ASSERT_OK(again);
  states_.sessions->slots.poison_for_test();
  // The space sessions cannot be reached through the poisoned lock, but that must not keep the
  // single-folder receiver from being stopped.
  stop_all_receivers(states_);
  EXPECT_FALSE(accepts(again->port));
  EXPECT_FALSE((*states_.single_folder->handle.lock())->running);
}

// A space on a loop-mounted file system, recorded with its identity. Unmounted
// lazily under its running receiver, the bare mount point answers 503; after that
// no start and no monitor cycle writes into the mount point.
TEST_F(SpaceReceiversTest, AnUnmountedDriveIsUnavailableAndNothingIsWrittenIntoItsMountPoint) {
  const std::filesystem::path image = dir_ / "drive.img";
  const std::filesystem::path mount = dir_ / "mnt";
  std::filesystem::create_directories(mount);
  if (!testing::run_ok(fmt::format("truncate -s 16M '{0}' && mkfs.ext4 -q -F '{0}' >/dev/null 2>&1", image.native()))) {
    GTEST_SKIP() << "mkfs.ext4 is not available";
  }
  // The lambda returns its findings as lines of text, and the matchers after it judge them. A
  // result starting with "skip:" means the environment lacks something, not that the receiver
  // misbehaved.
  auto report = testing::run_in_private_mount_namespace([&]() -> std::string {
    if (!testing::run_ok(fmt::format("mount -o loop '{}' '{}' 2>/dev/null", image.native(), mount.native()))) {
      return "skip: no loop devices";
    }
    // Read while the drive is mounted. After the unmount the same path still exists as a plain
    // directory, so the recorded identity, not the path, is what tells the drive is gone.
    auto identity = platform::env().volume_identity(mount);
    if (!identity) return "identity: " + identity.error().message;
    DesktopSettings settings = default_desktop_settings();
    settings.backup_spaces.push_back(BackupSpace{"drive", "Drive", mount.native(), *identity, "1", "1"});
    if (!write_desktop_settings(settings)) return "settings not written";
    std::string lines;
    auto started = ensure("drive");
    lines += started ? "started\n" : "start: " + started.error() + "\n";
    (void)testing::run_ok(fmt::format("umount -l '{}'", mount.native()));
    // The format appends a space and the status code to the body, which is why the expected text
    // is " 503" followed by a newline.
    lines += testing::run_command("curl -k -s -m 5 -w ' %{http_code}' https://127.0.0.1:8765/health") + "\n";
    stop_all_receivers(states_);
    // A fresh start after the stop has no running receiver to reuse, so it must judge the folder
    // anew and refuse it.
    auto again = ensure("drive");
    lines += again ? "started again\n" : again.error() + "\n";
    BackgroundMonitor monitor(states_, nullptr, std::make_shared<BackgroundStatusCell>());
    const std::atomic<bool> running{false};
    ::testing::internal::CaptureStderr();
    monitor.run_cycle(running);
    lines += ::testing::internal::GetCapturedStderr();
    // Creating the metadata folder would be the first trace of a write into the bare mount point.
    lines += std::filesystem::exists(mount / ".corvanta") ? "metadata written\n" : "mount point empty\n";
    return lines;
  });
  if (!report) GTEST_SKIP() << "no private mount namespace here";
  if (report->starts_with("skip:")) GTEST_SKIP() << *report;
  // The newline matters: "started again" would not match, so this proves the first start.
  EXPECT_THAT(*report, HasSubstr("started\n"));
  EXPECT_THAT(*report, HasSubstr("backup_storage_unavailable"));
  EXPECT_THAT(*report, HasSubstr(" 503\n"));
  // The newlines on both sides make the message a whole line of its own, here the result of the
  // second start.
  EXPECT_THAT(*report, HasSubstr("\nThe backup folder is unavailable. Connect the original drive or choose another folder.\n"));
  EXPECT_THAT(*report, HasSubstr("[Corvanta Desktop] background receiver startup needs attention: 1 unavailable backup "
                                 "space(s), 0 receiver(s) need attention\n"));
  EXPECT_THAT(*report, HasSubstr("mount point empty\n"));
}

}  // namespace
}  // namespace corvanta::desktop
