/*
 * Checks which parts of the receiver's status each kind of caller gets to see. A request is
 * described by the client its token resolved to, whether a token was sent at all, and an optional
 * visibility proof; from these comes a hidden, invitation, owned or desktop view, or an error.
 * Asking for status is not a pure read: a missing or expired code is rotated first, so the random
 * queue must hold a draw for it. Time and randomness come from the environment installed by the
 * fixture.
 */
#include "native_receiver/pairing/pairing_status.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "native_receiver/pairing/pairing_code_state.h"
#include "native_receiver/pairing/visibility_proof.h"
#include "scripted_random_env.h"
#include "support/expected_matchers.h"
#include "support/fake_clock.h"
#include "test_records.h"

namespace corvanta::native_receiver::pairing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::int64_t kStart = 1'717'243'200;  // 2024-06-01T12:00:00Z

class ClockAndRandomEnv : public ScriptedRandomEnv {
 public:
  // Follows now, so a test can step to the exact expiry second between two status calls.
  std::chrono::system_clock::time_point system_now() override { return testing::unix_time(now); }
  std::int64_t now = kStart;
};

class PairingStatusTest : public ::testing::Test {
 protected:
  // Leaves the pairing code unset on purpose: the first call that needs one draws the queued
  // 123456. The members are already built when this body runs, so env can be used here.
  PairingStatusTest() {
    receiver.receiver_id = "receiver-1";
    receiver.receiver_name = "Anna's Receiver";
    receiver.desktop_name = "Anna's Desktop";
    receiver.backup_space_name = "Photos";
    receiver.base_url = "https://192.168.1.5:8443";
    receiver.tls_public_key_sha256 = std::string(64, 'b');
    receiver.devices["desktop-ui"] = device_record("desktop-ui");
    env.add_u32(123456);  // the first code drawn
  }

  // The last argument is the pairing time, which the owned view reports as paired_at.
  void add_phone() {
    receiver.devices["phone-1"] =
        device_record("phone-1", "Anna's iPhone", "2024-05-01T00:00:00Z");
  }

  // For requests expected to succeed. On an error it records a failure and returns a null JSON
  // value instead of dereferencing the empty result.
  nlohmann::json status_for(std::optional<std::string> client, bool authorization_sent = false,
                            std::optional<std::string_view> proof = std::nullopt) {
    auto status = pairing_status_for_request(receiver, client, authorization_sent, proof);
    EXPECT_TRUE(status.has_value());
    return status ? *status : nlohmann::json();
  }

  ClockAndRandomEnv env;
  platform::ScopedEnv scope{env};
  state::NativeReceiverState receiver;
};

TEST_F(PairingStatusTest, AnonymousCallerWithoutInvitationSeesTheHiddenView) {
  // This call also installs the first code, hence an expiry ten minutes after noon. The code
  // itself is withheld from both the field and the link, and the personal names are null or
  // replaced by a generic one. Comparing the whole dump means that an extra field would fail the
  // test too.
  const auto status = status_for(std::nullopt);
  EXPECT_EQ(status.dump(),
            R"({"backup_space_id":null,"backup_space_name":null,"base_url":"https://192.168.1.5:8443",)"
            R"("desktop_name":null,"discovery_mode":"hidden","paired_at":null,)"
            R"("paired_device_digest":"private","paired_device_name":null,"pairing_code":null,)"
            R"("pairing_code_expires_at":"2024-06-01T12:10:00Z",)"
            R"("pairing_url":"corvanta://pair?v=2&base_url=https%3A%2F%2F192.168.1.5%3A8443)"
            R"(&tls_public_key_sha256=bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb)"
            R"(&expires_at=2024-06-01T12%3A10%3A00Z","protocol_version":2,"receiver_id":"receiver-1",)"
            R"("receiver_name":"Corvanta","service":"corvanta-native-receiver",)"
            R"("tls_public_key_sha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"})");
}

TEST_F(PairingStatusTest, DesktopViewCarriesTheCodeInTextAndLink) {
  receiver.backup_space_id = "space-1";
  const auto status = status_for(std::string("desktop-ui"), true);
  EXPECT_EQ(status["discovery_mode"], "desktop");
  EXPECT_EQ(status["pairing_code"], "123456");
  EXPECT_EQ(status["receiver_name"], "Anna's Receiver");
  EXPECT_EQ(status["backup_space_name"], "Photos");
  EXPECT_EQ(status["backup_space_id"], "space-1");
  // Null means that no phone is paired, whereas the hidden view says "private" and so does not
  // reveal whether one is.
  EXPECT_EQ(status["paired_device_digest"], nullptr);
  EXPECT_EQ(status["paired_device_name"], nullptr);
  EXPECT_THAT(status["pairing_url"].get<std::string>(),
              HasSubstr("&code=123456&expires_at=2024-06-01T12%3A10%3A00Z"));
}

TEST_F(PairingStatusTest, ExpiredCodeIsReplacedBeforeTheDesktopSeesIt) {
  (void)status_for(std::string("desktop-ui"), true);
  // The first code runs from 12:00 to 12:10 and is expired at 12:10:00 itself; its successor then
  // lasts until 12:20.
  env.now = kStart + 600;  // exactly at the expiry
  env.add_u32(654321);
  const auto status = status_for(std::string("desktop-ui"), true);
  EXPECT_EQ(status["pairing_code"], "654321");
  EXPECT_EQ(status["pairing_code_expires_at"], "2024-06-01T12:20:00Z");
}

TEST_F(PairingStatusTest, FailedRotationIsAnInternalError) {
  // Takes the place of the fixture's environment while in scope, so the queued 123456 is out of
  // reach. With no code set yet, the request has to draw one, fails, and leaves pairing locked.
  ScriptedRandomEnv empty_random;  // draws fail
  platform::ScopedEnv failing{empty_random};
  auto status = pairing_status_for_request(receiver, std::string("desktop-ui"), true, std::nullopt);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().status, 500);
  EXPECT_EQ(status.error().message, "system secure random source is unavailable");
  EXPECT_TRUE(receiver.pairing_locked);
}

TEST_F(PairingStatusTest, OpenInvitationShowsTheDesktopNameUntilAPhonePairs) {
  // Opening already draws the first code, so the status call that follows needs no further one.
  ASSERT_OK(set_pairing_invitation_active(receiver, true));
  auto status = status_for(std::nullopt);
  EXPECT_EQ(status["discovery_mode"], "invitation");
  EXPECT_EQ(status["desktop_name"], "Anna's Desktop");
  EXPECT_EQ(status["backup_space_name"], nullptr);
  EXPECT_EQ(status["paired_device_digest"], nullptr);
  EXPECT_EQ(status["receiver_name"], "Corvanta");

  add_phone();
  // The invitation has not lapsed by the clock; the paired phone alone is enough to end it.
  EXPECT_EQ(status_for(std::nullopt)["discovery_mode"], "hidden");
}

TEST_F(PairingStatusTest, PhoneTokenOrProofGivesTheOwnedView) {
  add_phone();
  // The first request carries a token that resolved to the phone. The second sends no token and
  // proves itself with a value derived from the device id, the receiver id and the TLS key hash.
  // Both get the same view, without the pairing code.
  for (const auto& status :
       {status_for(std::string("phone-1"), true),
        status_for(std::nullopt, false,
                   device_visibility_proof("phone-1", receiver.receiver_id,
                                           receiver.tls_public_key_sha256))}) {
    EXPECT_EQ(status["discovery_mode"], "owned");
    EXPECT_EQ(status["pairing_code"], nullptr);
    EXPECT_EQ(status["paired_device_name"], "Anna's iPhone");
    EXPECT_EQ(status["paired_at"], "2024-05-01T00:00:00Z");
    EXPECT_EQ(status["receiver_name"], "Anna's Receiver");
    EXPECT_THAT(status["pairing_url"].get<std::string>(), Not(HasSubstr("code=")));
  }
  // A proof that matches no device is not an error; the caller just gets the anonymous view.
  EXPECT_EQ(status_for(std::nullopt, false, std::string(44, 'A'))["discovery_mode"], "hidden");
}

TEST_F(PairingStatusTest, UnknownTokenIsRefusedEvenWithAValidProof) {
  add_phone();
  const std::string proof =
      device_visibility_proof("phone-1", receiver.receiver_id, receiver.tls_public_key_sha256);
  // No client although a token was sent means the token matched nobody. That ends the request with
  // 401 and the proof is not used as a fallback.
  auto status = pairing_status_for_request(receiver, std::nullopt, true, proof);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().status, 401);
  EXPECT_EQ(status.error().message, "authorization token is invalid");
  EXPECT_FALSE(status.error().code.has_value());
}

}  // namespace
}  // namespace corvanta::native_receiver::pairing
