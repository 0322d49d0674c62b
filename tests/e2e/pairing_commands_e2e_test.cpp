// The desktop's pairing commands against real receivers of backup spaces: the
// checked metadata fetched from the receiver's own control listener, a refreshed
// code that lets a new phone take the place of the paired one, and invitations of
// which only one space holds one. Runs under the resource lock "receiver_port_range".
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/receiver_client.h"
#include "desktop/receiver_pairing.h"
#include "desktop/space_receivers_fixture.h"
#include "e2e/e2e_client.h"
#include "native_receiver/state/backup_layout.h"
#include "platform/url.h"
#include "platform/utc_time.h"
#include "support/expected_matchers.h"
#include "support/temp_dir.h"

namespace corvanta::desktop {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The helpers take the index of a space and talk to its receiver as a phone without a token would,
// except invitation_expiry(), which looks into the receiver's state directly.
class PairingCommandsTest : public SpaceReceiversFixture {
 protected:
  // Counts on the receivers having been started in the order of their index on free ports: space 0
  // on 8765, space 1 on 8766.
  std::string url(std::size_t i) const { return fmt::format("https://127.0.0.1:{}", 8765 + i); }

  // The discovery mode a phone without a token sees.
  std::string anonymous_mode(std::size_t i) {
    // A reply without the field gives an empty string, which equals neither "hidden" nor
    // "invitation".
    return e2e::curl_reply("GET", url(i) + "/api/v1/pairing", "").body.value("discovery_mode", "");
  }

  // Returns the whole reply, so that a test can check the status as well as the token in the body.
  e2e::CurlReply pair(std::size_t i, const std::string& phone, const std::string& code) {
    return e2e::curl_reply(
        "POST", url(i) + "/api/v1/pair", "",
        json{{"client_device_id", phone}, {"client_device_name", "Phone " + phone}, {"pairing_code", code}}.dump());
  }

  std::optional<std::uint64_t> invitation_expiry(std::size_t i) {
    // The slots stay locked while the state is read, so the receiver cannot be taken out of its
    // slot through that lock meanwhile. The space's receiver must be running, because running is
    // dereferenced without a check.
    auto slots = states_.sessions->slots.lock();
    auto guard = (**slots)[space_id(i)].running->state->lock();
    return (*guard)->pairing_invitation_expires_at;
  }
};

TEST_F(PairingCommandsTest, MetadataComesFromTheReceiversOwnControlListenerOnly) {
  configure(1);
  auto status = ensure(space_id(0));
  ASSERT_OK(status);
  std::vector<std::string> requests;
  // Notes the address of each request and then passes it on to the real getter, so the reply is
  // genuine and the test still sees where the request went.
  const ControlListenerGet recording = [&](std::string_view control_url, std::string_view path,
                                           std::string_view token) {
    requests.push_back(std::string(control_url) + std::string(path));
    return get_control_listener_body(control_url, path, token);
  };

  // The added slash checks that a receiver URL with a trailing slash still finds its session;
  // base_url comes back without it.
  auto metadata = receiver_pairing_metadata(status->receiver_url + "/", *states_.sessions,
                                            *states_.single_folder, recording);
  ASSERT_OK(metadata);
  // Exactly one request, and it goes to the control listener rather than to the address that was
  // passed in.
  EXPECT_THAT(requests, ElementsAre(status->control_url + "/api/v1/pairing"));
  EXPECT_EQ(metadata->base_url, status->receiver_url);
  EXPECT_EQ(metadata->backup_space_id, space_id(0));
  ASSERT_TRUE(metadata->pairing_url.starts_with("corvanta://pair?"));
  std::map<std::string, std::string> query;
  // What follows the fixed prefix is decoded as a form-encoded query, so the values below are
  // compared unescaped.
  for (auto& [key, value] :
       platform::parse_form_urlencoded(metadata->pairing_url.substr(std::string("corvanta://pair?").size()))) {
    query[key] = value;
  }
  EXPECT_EQ(query["v"], "2");
  EXPECT_EQ(query["base_url"], status->receiver_url);
  // The pairing link must carry the fingerprint of the key that is really served on the port,
  // since the phone has nothing else to compare the certificate with.
  EXPECT_EQ(query["tls_public_key_sha256"], e2e::served_tls_fingerprint(status->port));
  // A missing query entry reads as an empty string, so the fallback "?" makes the check fail when
  // both sides lack a code.
  EXPECT_EQ(query["code"], metadata->pairing_code.value_or("?"));

  // Another spelling of the address is no receiver of this program: nothing is sent.
  requests.clear();
  EXPECT_THAT(receiver_pairing_metadata("HTTPS://127.0.0.1:8765", *states_.sessions, *states_.single_folder,
                                        recording),
              IsErrorWith(std::string(kNoLocalPairingSession)));
  EXPECT_THAT(receiver_pairing_metadata("https://example.com", *states_.sessions, *states_.single_folder, recording),
              IsErrorWith(HasSubstr("receiver URL must use localhost")));
  // The list was cleared before both refused calls, so its being empty covers the two of them.
  EXPECT_TRUE(requests.empty());
}

TEST_F(PairingCommandsTest, ARefreshedCodeLetsASecondPhoneTakeTheOnlyPhonesPlace) {
  configure(2);
  ASSERT_OK(ensure(space_id(0)));
  ASSERT_OK(ensure(space_id(1)));
  // A blank id is an error of its own, different from the one for an id that has no running
  // receiver.
  EXPECT_THAT(refresh_backup_space_pairing("  \t", *states_.sessions), IsErrorWith(std::string(kBackupSpaceIdRequired)));
  EXPECT_THAT(refresh_backup_space_pairing("space-9", *states_.sessions),
              IsErrorWith(std::string(kBackupSpaceReceiverNotRunning)));

  // Refreshing trims the id, unlike opening an invitation, which takes exact ids.
  auto first = refresh_backup_space_pairing(" " + space_id(0) + " ", *states_.sessions);
  ASSERT_OK(first);
  EXPECT_EQ(first->backup_space_id, space_id(0));
  e2e::CurlReply paired = pair(0, "phone-1", first->pairing_code.value_or(""));
  ASSERT_EQ(paired.status, 200) << paired.body.dump();
  const std::string first_token = paired.body.value("auth_token", "");
  // Shows that the first token works before the replacement, so the 401 further down can only come
  // from losing its place.
  EXPECT_EQ(e2e::curl_reply("GET", url(0) + "/api/v1/devices", first_token).status, 200);

  auto second = refresh_backup_space_pairing(space_id(0), *states_.sessions);
  ASSERT_OK(second);
  // A new code is needed here: the second phone pairs while the first one is still paired.
  EXPECT_NE(second->pairing_code, first->pairing_code);
  e2e::CurlReply replaced = pair(0, "phone-2", second->pairing_code.value_or(""));
  ASSERT_EQ(replaced.status, 200) << replaced.body.dump();
  // Pairing phone-2 ends the access of phone-1 at once, while the new token is accepted on the
  // same route.
  EXPECT_EQ(e2e::curl_reply("GET", url(0) + "/api/v1/devices", first_token).status, 401);
  EXPECT_EQ(e2e::curl_reply("GET", url(0) + "/api/v1/devices", replaced.body.value("auth_token", "")).status, 200);
  EXPECT_THAT(testing::read_file(native_receiver::state::receiver_log_path(space_path(0))),
              HasSubstr(std::string(kPairingRefreshedLogLine)));
}

TEST_F(PairingCommandsTest, OnlyOneSpaceInvitesAndARefreshMovesTheInvitation) {
  configure(2);
  ASSERT_OK(ensure(space_id(0)));
  ASSERT_OK(ensure(space_id(1)));
  // A started receiver is not yet inviting; the command below has to open the invitation.
  EXPECT_EQ(anonymous_mode(1), "hidden");

  auto b = set_backup_space_pairing_invitation(space_id(1), true, *states_.sessions);
  ASSERT_OK(b);
  // Two layers are checked: the command succeeded, and it holds metadata, which means open. A
  // closed invitation is a success without a value.
  ASSERT_TRUE(b->has_value());
  EXPECT_EQ((*b)->backup_space_id, space_id(1));
  EXPECT_EQ(anonymous_mode(1), "invitation");

  auto refreshed = refresh_backup_space_pairing(space_id(1), *states_.sessions);
  ASSERT_OK(refreshed);
  EXPECT_NE(refreshed->pairing_code, (*b)->pairing_code);
  const auto expires = platform::parse_utc_timestamp(refreshed->pairing_code_expires_at.value_or(""));
  ASSERT_TRUE(expires);
  // The refresh moves the expiry of the invitation along with that of the code; otherwise the
  // invitation could end while its new code is still valid.
  EXPECT_EQ(invitation_expiry(1), *expires);
  EXPECT_EQ(anonymous_mode(1), "invitation");

  // Opening space 0 takes the invitation away from space 1 without a separate call to close it.
  ASSERT_OK(set_backup_space_pairing_invitation(space_id(0), true, *states_.sessions));
  EXPECT_EQ(anonymous_mode(0), "invitation");
  EXPECT_EQ(anonymous_mode(1), "hidden");
  ASSERT_OK(set_backup_space_pairing_invitation(space_id(1), true, *states_.sessions));
  // Space 0 no longer holds the invitation when it is closed, so this must not touch the one of
  // space 1.
  auto closed = set_backup_space_pairing_invitation(space_id(0), false, *states_.sessions);
  ASSERT_OK(closed);
  EXPECT_FALSE(closed->has_value());
  EXPECT_EQ(anonymous_mode(0), "hidden");
  EXPECT_EQ(anonymous_mode(1), "invitation");

  // Exact ids only; a space whose receiver does not run closes to null and cannot open.
  EXPECT_THAT(set_backup_space_pairing_invitation(" " + space_id(1), true, *states_.sessions),
              IsErrorWith(std::string(kBackupSpaceReceiverNotRunning)));
  {
    // The block releases the slots before the next command, which is handed the same sessions.
    // Only the receiver of space 0 is stopped.
    auto slots = states_.sessions->slots.lock();
    stop_receiver_slot((**slots)[space_id(0)]);
  }
  // Closing is not an error when the receiver is stopped, because there is nothing left to close.
  auto stopped = set_backup_space_pairing_invitation(space_id(0), false, *states_.sessions);
  ASSERT_OK(stopped);
  EXPECT_FALSE(stopped->has_value());
  EXPECT_THAT(set_backup_space_pairing_invitation(space_id(0), true, *states_.sessions),
              IsErrorWith(std::string(kBackupSpaceReceiverNotRunning)));
  EXPECT_EQ(anonymous_mode(1), "hidden");  // opening the stopped space closed B first
}

}  // namespace
}  // namespace corvanta::desktop
