/*
 * Checks how a bearer header is turned into a client id and what that leaves behind in the
 * receiver state. The fixture stores the hash of one known token under a fake clock; a test then
 * passes a header to authenticate_bearer_token and looks at the returned id, the device's
 * last-seen text and the presence table. The last test needs no fixture: it counts and drops
 * desktop entries in a plain hash table.
 */
#include "native_receiver/pairing/bearer_authorization.h"
#include "native_receiver/state/token_hashes.h"

#include <chrono>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "native_receiver/state/device_token.h"
#include "support/fake_clock.h"

namespace corvanta::native_receiver::pairing {
namespace {

using ::testing::Optional;

// A clock whose steady time the test can read back.
class FixedClockEnv : public testing::FakeClockEnv {
 public:
  // 1,700,000,000 seconds after the Unix epoch is 2023-11-14T22:13:20Z, the text expected in
  // last_seen_at below.
  FixedClockEnv() : FakeClockEnv(testing::unix_time(1'700'000'000)) {}
  std::chrono::steady_clock::time_point steady_now() override { return steady; }
  std::chrono::steady_clock::time_point steady =
      std::chrono::steady_clock::time_point(std::chrono::seconds(42));
};

constexpr std::string_view kToken = "cvt_AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";

class BearerAuthorizationTest : public ::testing::Test {
 protected:
  BearerAuthorizationTest() {
    // The table is keyed by the token's hash, so a header is recognised only if its token, once
    // trimmed, hashes to the same key.
    state.token_hashes[state::hash_device_token(kToken)] = "phone-1";
    state.devices["phone-1"].client_device_id = "phone-1";
  }

  // scope is built from clock, so clock has to be declared first: members are built in this order
  // and destroyed in reverse.
  FixedClockEnv clock;
  platform::ScopedEnv scope{clock};
  state::NativeReceiverState state;
};

TEST_F(BearerAuthorizationTest, ValidTokenRecordsLastSeenAndPresence) {
  std::string header = "Bearer " + std::string(kToken);
  EXPECT_THAT(authenticate_bearer_token(state, header), Optional(std::string("phone-1")));
  EXPECT_THAT(state.devices["phone-1"].last_seen_at, Optional(std::string("2023-11-14T22:13:20Z")));
  // Presence takes steady time and last_seen_at takes wall time. The two clocks hold unrelated
  // values here, so mixing them up would fail the test.
  EXPECT_EQ(state.presence.at("phone-1"), clock.steady);
}

TEST_F(BearerAuthorizationTest, TokenIsTrimmedOfUnicodeWhiteSpace) {
  // Blanks before, a tab and a no-break space after.
  std::string header = "Bearer   " + std::string(kToken) + "\t\xC2\xA0";
  EXPECT_THAT(authenticate_bearer_token(state, header), Optional(std::string("phone-1")));
}

TEST_F(BearerAuthorizationTest, AnythingElseAuthenticatesNothingAndChangesNothing) {
  std::string token(kToken);
  std::string altered_prefix = "xvt_" + token.substr(4);
  const std::string cases[] = {
      "",
      "bearer " + token,             // scheme is matched with its case
      "BEARER " + token,
      "Bearer" + token,              // no blank
      "Basic " + token,
      "Bearer ",
      "Bearer    ",                  // blanks only
      "Bearer cvt",                  // shorter than the prefix
      "Bearer " + altered_prefix,    // known random part, wrong prefix
      "Bearer cvt_unknown",          // unknown hash
      "Bearer " + token + "x",
      token,                         // no scheme at all
  };
  // The cases share one state, so the checks after the loop cover the whole list: a single
  // accepted header would leave a presence entry or a last-seen time.
  for (const std::string& header : cases) {
    EXPECT_EQ(authenticate_bearer_token(state, header), std::nullopt) << header;
  }
  EXPECT_EQ(authenticate_bearer_token(state, std::nullopt), std::nullopt);
  EXPECT_TRUE(state.presence.empty());
  EXPECT_EQ(state.devices["phone-1"].last_seen_at, std::nullopt);
}

TEST_F(BearerAuthorizationTest, ClientWithoutDeviceRecordGetsPresenceOnly) {
  std::string desktop_token = "cvt_desktop-session-token";
  state.token_hashes[state::hash_device_token(desktop_token)] = "desktop-ui";
  EXPECT_THAT(authenticate_bearer_token(state, "Bearer " + desktop_token),
              Optional(std::string("desktop-ui")));
  EXPECT_TRUE(state.presence.contains("desktop-ui"));
  // contains is needed here, because operator[] would insert the very record whose absence is
  // being checked.
  EXPECT_FALSE(state.devices.contains("desktop-ui"));
  EXPECT_EQ(state.devices["phone-1"].last_seen_at, std::nullopt);
}

// Letter case is ignored but blanks are not trimmed: a, b and c make the count 3, while the id
// with a leading blank and the one with a Cyrillic letter survive as different ids.
TEST(DesktopSessionTokensTest, DroppedAndCountedInAnyLetterCase) {
  std::map<std::string, std::string> hashes = {
      {"a", "desktop-ui"}, {"b", "DESKTOP-UI"}, {"c", "Desktop-Ui"},
      {"d", "phone-1"},    {"e", " desktop-ui"}, {"f", "desktop-uі"},  // Cyrillic i
  };
  EXPECT_EQ(state::count_desktop_session_tokens(hashes), 3u);
  state::drop_desktop_session_tokens(hashes);
  EXPECT_EQ(hashes, (std::map<std::string, std::string>{
                        {"d", "phone-1"}, {"e", " desktop-ui"}, {"f", "desktop-uі"}}));
  EXPECT_EQ(state::count_desktop_session_tokens(hashes), 0u);
}

}  // namespace
}  // namespace corvanta::native_receiver::pairing
