/*
 * Exercises the local desktop session: how its authorization is written as JSON, and what
 * authorizing it does to the receiver state and the backup folder. The fixture prepares a receiver
 * in a temporary folder; tests call authorize_desktop_session and then try the returned token
 * through the same bearer check that requests use. Repeated calls on one state show which values
 * are replaced and which are carried over.
 */
#include "native_receiver/pairing/desktop_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "native_receiver/pairing/bearer_authorization.h"
#include "native_receiver/pairing/scripted_random_env.h"
#include "native_receiver/state/backup_layout.h"
#include "support/expected_matchers.h"
#include "support/temp_dir.h"

namespace corvanta::native_receiver::pairing {
namespace {

// The expected text has no desktop_token although the struct carries one, so the secret stays out
// of the serialized form. A missing backup_space_id is written as null rather than left out, and
// quotes in names are escaped.
TEST(DesktopAuthorizationJson, KeysInFieldOrderWithNullsAndNoToken) {
  DesktopAuthorization authorization{.receiver_name = "Office \"PC\"",
                                     .desktop_name = "office",
                                     .backup_space_name = "Photos",
                                     .backup_space_id = std::nullopt,
                                     .base_url = "https://127.0.0.1:8765",
                                     .client_device_id = "desktop-ui",
                                     .paired_at = "2025-03-01T10:00:00Z",
                                     .desktop_token = "cvt_secret"};
  EXPECT_EQ(serialize_desktop_authorization(authorization),
            R"({"receiver_name":"Office \"PC\"","desktop_name":"office","backup_space_name":"Photos",)"
            R"("backup_space_id":null,"base_url":"https://127.0.0.1:8765","client_device_id":"desktop-ui",)"
            R"("paired_at":"2025-03-01T10:00:00Z"})");
}

class DesktopSessionTest : public ::testing::Test {
 protected:
  DesktopSessionTest() {
    state.backup_root = root.path();
    state.database_path = state::index_database_path(root.path());
    // The index database and the metadata files go into this folder, so it is made before a test
    // authorizes anything.
    std::filesystem::create_directories(state::metadata_dir(root.path()));
    state.receiver_name = "Corvanta Desktop";
    state.desktop_name = "office";
    state.backup_space_name = "Photos";
    state.base_url = "https://127.0.0.1:8765";
  }

  // Comparing with the id, not just with success, also rejects a token that would authenticate as
  // some other client.
  bool authenticates(const std::string& token) {
    return authenticate_bearer_token(state, "Bearer " + token) == std::optional<std::string>("desktop-ui");
  }

  testing::TempDir root;
  state::NativeReceiverState state;
};

TEST_F(DesktopSessionTest, NewAuthorizationReplacesTheTokenAndKeepsPairedAt) {
  auto first = authorize_desktop_session(state);
  ASSERT_OK(first);
  auto second = authorize_desktop_session(state);
  ASSERT_OK(second);
  EXPECT_FALSE(authenticates(first->desktop_token));
  EXPECT_TRUE(authenticates(second->desktop_token));
  EXPECT_EQ(second->paired_at, first->paired_at);
  EXPECT_EQ(second->client_device_id, "desktop-ui");
  EXPECT_EQ(second->backup_space_name, std::optional<std::string>("Photos"));
  EXPECT_EQ(second->base_url, "https://127.0.0.1:8765");
  // One entry after two authorizations shows that the first hash was removed, not merely outlived
  // by the second.
  EXPECT_EQ(state.token_hashes.size(), 1u);
  EXPECT_EQ(state.devices.at("desktop-ui").client_device_name, "Corvanta Desktop UI");
  EXPECT_TRUE(std::filesystem::exists(state.database_path));
  EXPECT_THAT(testing::read_file(state::receiver_log_path(root.path())),
              ::testing::HasSubstr("desktop_session_authorized client_device_id=desktop-ui backup_space=Photos"));
}

TEST_F(DesktopSessionTest, BlankPairedAtTakesTheCurrentTime) {
  // The record exists but its paired_at is blank, so there is no earlier pairing time to keep.
  state.devices["desktop-ui"].paired_at = "  ";
  auto authorization = authorize_desktop_session(state);
  ASSERT_OK(authorization);
  // No fixed clock is installed, so the new paired_at is compared with last_seen_at, which the
  // same call sets, instead of with a literal time.
  EXPECT_EQ(authorization->paired_at, state.devices.at("desktop-ui").last_seen_at);
  EXPECT_EQ(state.devices.at("desktop-ui").paired_at, authorization->paired_at);
}

TEST_F(DesktopSessionTest, RandomSourceFailureChangesNothing) {
  ASSERT_OK(authorize_desktop_session(state));
  const auto tokens = state.token_hashes;
  ScriptedRandomEnv failing;
  // The failing source is installed after the first authorization, so there is a working token
  // that the failed call could have lost.
  platform::ScopedEnv scoped(failing);
  EXPECT_THAT(authorize_desktop_session(state), IsErrorWith(std::string("system secure random source is unavailable")));
  EXPECT_EQ(state.token_hashes, tokens);
}

}  // namespace
}  // namespace corvanta::native_receiver::pairing
