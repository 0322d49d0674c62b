/*
 * Exercises the life of a pairing code held in NativeReceiverState: installing it, expiring it,
 * rotating it, counting wrong guesses and opening an invitation tied to it. The functions under
 * test receive only the state; time and randomness come from the PairingEnv that the fixture
 * installs. A test moves time by assigning env.now, and it must queue a draw with add_u32 before
 * any call that may rotate the code. An empty queue makes the draw fail, which is how the locked
 * state is reached.
 */
#include "native_receiver/pairing/pairing_code_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "scripted_random_env.h"
#include "support/expected_matchers.h"
#include "support/fake_clock.h"

namespace corvanta::native_receiver::pairing {
namespace {

using ::testing::Optional;

// Codes live for 600 seconds, so one set at kStart expires at 1'700'000'600.
constexpr std::int64_t kStart = 1'700'000'000;

// A fixed clock and a scripted random source in one Env.
class PairingEnv : public ScriptedRandomEnv {
 public:
  // Reads now on every call, so a test can move the clock between two steps without reinstalling
  // the environment.
  std::chrono::system_clock::time_point system_now() override { return testing::unix_time(now); }
  std::int64_t now = kStart;
};

class PairingCodeStateTest : public ::testing::Test {
 protected:
  PairingEnv env;
  // Must stay below env: members are built in declaration order and destroyed in reverse, so the
  // scope never outlives the environment it refers to.
  platform::ScopedEnv scope{env};
  state::NativeReceiverState state;

  void add_phone() { state.devices["phone-1"].client_device_id = "phone-1"; }
};

// A new code starts with a clean slate for guessing: lock, total and per-source counts go, and so
// does a pending rebind. The invitation's expiry and the replay records are left untouched.
TEST_F(PairingCodeStateTest, SetPairingCodeResetsRateLimitsAndKeepsInvitationAndReplays) {
  state.rebind_authorized = "phone-1";
  state.pairing_locked = true;
  state.pairing_failure_count = 12;
  state.pairing_failures_by_source["10.0.0.2"] = 4;
  state.pairing_invitation_expires_at = 5;
  state.pairing_replays["phone-1"].expires_at = 7;

  set_pairing_code(state, "123456");
  EXPECT_EQ(state.pairing_code, "123456");
  EXPECT_EQ(state.pairing_code_expires_at, static_cast<std::uint64_t>(kStart) + 600);
  EXPECT_EQ(state.rebind_authorized, std::nullopt);
  EXPECT_FALSE(state.pairing_locked);
  EXPECT_EQ(state.pairing_failure_count, 0);
  EXPECT_TRUE(state.pairing_failures_by_source.empty());
  EXPECT_THAT(state.pairing_invitation_expires_at, Optional(5u));
  EXPECT_TRUE(state.pairing_replays.contains("phone-1"));
}

// Negative time is clamped before the unsigned addition, so -100 gives 0 + 600 = 600 and not a
// huge wrapped value.
TEST_F(PairingCodeStateTest, ClockBefore1970CountsAsZero) {
  env.now = -100;
  set_pairing_code(state, "123456");
  EXPECT_EQ(state.pairing_code_expires_at, 600u);
}

TEST_F(PairingCodeStateTest, CodeIsReplacedAtExactlyItsExpiry) {
  set_pairing_code(state, "111111");
  // One second before expiry nothing is drawn; with an empty queue, an early rotation would fail
  // the ASSERT_OK.
  env.now = kStart + 599;
  ASSERT_OK(rotate_expired_pairing_code(state));
  EXPECT_EQ(state.pairing_code, "111111");

  // The code is already expired when now equals its expiry. The new lifetime counts from the
  // moment of rotation, so it ends at kStart + 600 + 600.
  env.now = kStart + 600;
  env.add_u32(222'222);
  ASSERT_OK(rotate_expired_pairing_code(state));
  EXPECT_EQ(state.pairing_code, "222222");
  EXPECT_EQ(state.pairing_code_expires_at, static_cast<std::uint64_t>(kStart) + 1200);
}

TEST_F(PairingCodeStateTest, FailedRotationLocksUntilTheNextWorkingDraw) {
  set_pairing_code(state, "111111");
  state.rebind_authorized = "phone-1";
  state.pairing_invitation_expires_at = kStart + 600;

  // No draw is queued, so the rotation fails. The old code is not kept as a fallback: code, rebind
  // permission and invitation are all cleared and pairing locks.
  EXPECT_THAT(rotate_pairing_code(state), IsErrorWith("system secure random source is unavailable"));
  EXPECT_EQ(state.pairing_code, "");
  EXPECT_EQ(state.pairing_code_expires_at, 0u);
  EXPECT_TRUE(state.pairing_locked);
  EXPECT_EQ(state.rebind_authorized, std::nullopt);
  EXPECT_EQ(state.pairing_invitation_expires_at, std::nullopt);

  // Expiry 0 means the next use rotates again; success clears the lock.
  env.add_u32(333'333);
  ASSERT_OK(rotate_expired_pairing_code(state));
  EXPECT_EQ(state.pairing_code, "333333");
  EXPECT_FALSE(state.pairing_locked);
}

TEST_F(PairingCodeStateTest, ReplayExpiringNowSurvivesPruning) {
  // A replay record is dropped only once its expiry lies before now, so the boundary second still
  // counts as live. This is the opposite of the code, which is expired at that second.
  state.pairing_replays["now"].expires_at = kStart;
  state.pairing_replays["later"].expires_at = kStart + 60;
  state.pairing_replays["past"].expires_at = kStart - 1;
  prune_pairing_replays(state);
  EXPECT_TRUE(state.pairing_replays.contains("now"));
  EXPECT_TRUE(state.pairing_replays.contains("later"));
  EXPECT_FALSE(state.pairing_replays.contains("past"));
}

TEST_F(PairingCodeStateTest, WrongCodeCountersSaturate) {
  // Both counters stop at their maximum: 254 becomes 255 and 65534 becomes 65535, and the second
  // call changes neither. Wrapping to 0 would hand the source a fresh set of guesses.
  state.pairing_failures_by_source["a"] = 254;
  state.pairing_failure_count = 65534;
  PairingFailureCounts counts = record_wrong_pairing_code(state, "a");
  EXPECT_EQ(counts.source, 255);
  EXPECT_EQ(counts.total, 65535);
  counts = record_wrong_pairing_code(state, "a");
  EXPECT_EQ(counts.source, 255);
  EXPECT_EQ(counts.total, 65535);
  EXPECT_EQ(record_wrong_pairing_code(state, "b").source, 1);
}

TEST_F(PairingCodeStateTest, InvitationTakesTheCurrentCodesExpiryAndLapses) {
  set_pairing_code(state, "111111");
  // The desktop's own record does not count as a paired phone, so it does not keep the invitation
  // closed.
  state.devices["desktop-ui"].client_device_id = "desktop-ui";
  env.now = kStart + 100;
  // Opened 100 seconds in, the invitation still ends at kStart + 600 with the code, not at kStart
  // + 700.
  ASSERT_OK(set_pairing_invitation_active(state, true));
  EXPECT_THAT(state.pairing_invitation_expires_at, Optional(static_cast<std::uint64_t>(kStart) + 600));
  EXPECT_TRUE(is_pairing_invitation_open(state));

  // Lapsing is judged by the clock alone; the stored expiry stays in place until the invitation is
  // closed.
  env.now = kStart + 600;
  EXPECT_FALSE(is_pairing_invitation_open(state));

  ASSERT_OK(set_pairing_invitation_active(state, false));
  EXPECT_EQ(state.pairing_invitation_expires_at, std::nullopt);
}

TEST_F(PairingCodeStateTest, OpeningWithAnExpiredCodeInstallsANewOneFirst) {
  set_pairing_code(state, "111111");
  env.now = kStart + 700;
  // Used because kStart + 700 is past the old expiry; the new code, and the invitation with it,
  // runs to kStart + 1300.
  env.add_u32(444'444);
  ASSERT_OK(set_pairing_invitation_active(state, true));
  EXPECT_EQ(state.pairing_code, "444444");
  EXPECT_THAT(state.pairing_invitation_expires_at, Optional(static_cast<std::uint64_t>(kStart) + 1300));
}

TEST_F(PairingCodeStateTest, OpeningWhileLockedOrPairedLeavesItClosed) {
  set_pairing_code(state, "111111");
  // Set beforehand to show that a refused opening also clears an existing invitation. The call
  // still reports success.
  state.pairing_invitation_expires_at = kStart + 600;
  state.pairing_locked = true;
  ASSERT_OK(set_pairing_invitation_active(state, true));
  EXPECT_EQ(state.pairing_invitation_expires_at, std::nullopt);

  // Unlocked again so that the paired phone is the only reason left for refusing.
  state.pairing_locked = false;
  add_phone();
  ASSERT_OK(set_pairing_invitation_active(state, true));
  EXPECT_EQ(state.pairing_invitation_expires_at, std::nullopt);

  // An invitation set before the phone paired is not open either.
  state.pairing_invitation_expires_at = kStart + 600;
  EXPECT_FALSE(is_pairing_invitation_open(state));
}

TEST_F(PairingCodeStateTest, OpeningFailsWhenTheExpiredCodeCannotBeRotated) {
  // No code was ever set in this state, which counts as expired, so opening has to rotate first
  // and meets the empty queue.
  EXPECT_THAT(set_pairing_invitation_active(state, true),
              IsErrorWith("system secure random source is unavailable"));
  EXPECT_TRUE(state.pairing_locked);
  EXPECT_EQ(state.pairing_invitation_expires_at, std::nullopt);
}

TEST_F(PairingCodeStateTest, DesktopRecordWithSurroundingBlanksIsNotAPhone) {
  // Blanks around the id are ignored when recognising the desktop, but letter case is not, so
  // DESKTOP-UI counts as a phone.
  state.devices[" desktop-ui "].client_device_id = " desktop-ui ";
  EXPECT_FALSE(has_paired_phone(state));
  state.devices["DESKTOP-UI"].client_device_id = "DESKTOP-UI";
  EXPECT_TRUE(has_paired_phone(state));
}

}  // namespace
}  // namespace corvanta::native_receiver::pairing
