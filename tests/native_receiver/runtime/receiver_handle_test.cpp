/*
 * Assembles a running receiver by hand and ends it in three ways: by an explicit stop, by
 * destroying the handle, and by a tick that finds the listener finished. After each, the same
 * checks show that the state is gone and that the folder lock and the port can be taken again. The
 * fixture keeps only a weak pointer and the port number, so it does not hold the receiver's
 * resources itself.
 */
#include "native_receiver/runtime/receiver_handle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "native_receiver/runtime/media_discovery_worker.h"
#include "native_receiver/runtime/receiver_lifecycle.h"
#include "native_receiver/runtime/receiver_lock_file.h"
#include "support/expected_matchers.h"
#include "support/temp_dir.h"

namespace corvanta::native_receiver::runtime {
namespace {

// A handle holding a receiver with a live control listener and discovery worker
// over a state that holds the folder's lock file.
class ReceiverHandleTest : public ::testing::Test {
 protected:
  void fill(NativeReceiverHandle& handle) {
    auto lock = lock_backup_folder(dir_.path());
    ASSERT_OK(lock);
    state::NativeReceiverState loaded;
    // The state owns the lock file from here on, so the folder stays locked as long as something
    // still owns the state.
    loaded.lock_file = std::move(*lock);
    loaded.backup_root = dir_.path();
    RunningReceiver& r = handle.running.emplace();
    r.state = std::make_shared<state::ReceiverStateCell>(std::in_place, std::move(loaded));
    // The listener and the discovery thread share this one flag, so a single store asks both to
    // end.
    r.stop_requested = std::make_shared<std::atomic<bool>>(false);
    r.discovery_control = std::make_shared<state::MediaDiscoveryControl>();
    // Port 0 lets the system pick a free port; the number is read back below for the later bind
    // check.
    auto socket = bind_tcp_listener(platform::Ipv4Address{127, 0, 0, 1}, 0);
    ASSERT_OK(socket);
    ASSERT_OK(set_nonblocking(socket->get()));
    r.control_port = *local_port(socket->get());
    auto listener = start_control_listener(
        std::move(*socket), ListenerContext{r.stop_requested, [](ByteStream&, const ConnectionInfo&) {},
                                            receiver_state_log_writer(r.state)});
    ASSERT_OK(listener);
    r.control_listener_thread.emplace(std::move(*listener));
    // The thread is handed the state's shared pointer, so joining it is part of releasing the
    // state and its lock.
    r.discovery_thread.emplace(run_media_discovery_loop, r.state,
                               std::shared_ptr<const std::atomic<bool>>(r.stop_requested), r.discovery_control);
    state_ = r.state;
    port_ = r.control_port;
  }

  // An expired weak pointer means the last owner has gone, threads included. The lock and socket
  // taken here are temporaries, closed again at the end of their statements.
  void expect_released() {
    EXPECT_EQ(state_.lock(), nullptr);
    EXPECT_OK(lock_backup_folder(dir_.path()));
    EXPECT_OK(bind_tcp_listener(platform::Ipv4Address{127, 0, 0, 1}, port_));
  }

  testing::TempDir dir_;
  std::weak_ptr<state::ReceiverStateCell> state_;
  std::uint16_t port_ = 0;
};

TEST_F(ReceiverHandleTest, StopJoinsEveryThreadAndReleasesLockAndPort) {
  NativeReceiverHandle handle;
  fill(handle);
  EXPECT_THAT(lock_backup_folder(dir_.path()), IsErrorWith(std::string(kReceiverFolderInUse)));
  ASSERT_TRUE(tick_native_receiver(handle));
  stop_native_receiver(handle);
  EXPECT_FALSE(handle.is_running());
  expect_released();
  stop_native_receiver(handle);  // a second stop does nothing
  EXPECT_FALSE(tick_native_receiver(handle));
  EXPECT_THAT(running_receiver_desktop_session(handle), IsErrorWith(std::string("backup space receiver is not running")));
}

TEST_F(ReceiverHandleTest, ReleasingARunningHandleStopsIt) {
  {
    NativeReceiverHandle handle;
    fill(handle);
  }
  expect_released();
}

TEST_F(ReceiverHandleTest, TickStopsAReceiverWhoseListenerEnded) {
  NativeReceiverHandle handle;
  fill(handle);
  // The flag is set before the wake, so that the woken listener finds it set and ends instead of
  // waiting again.
  handle.running->stop_requested->store(true);
  wake_listener(port_);
  while (!handle.running->control_listener_thread->finished()) std::this_thread::yield();
  // Only the listener was woken. The tick has to notice that it ended and take down the rest, the
  // discovery thread included.
  EXPECT_FALSE(tick_native_receiver(handle));
  EXPECT_FALSE(handle.is_running());
  expect_released();
}

}  // namespace
}  // namespace corvanta::native_receiver::runtime
