// The manifest and status routes through the real router and route table.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "native_receiver/runtime/router.h"
#include "native_receiver/state/device_token.h"
#include "receiver_fixture.h"

namespace corvanta::native_receiver::uploads {
namespace {

using nlohmann::json;

// The state is given only hashes of these tokens, while requests send them in plain form, so both
// sides must start from the same constants.
constexpr std::string_view kPhoneToken = "cvt_phone-token-0123456789abcdefghijklmnopqrstu";
constexpr std::string_view kOtherToken = "cvt_other-token-0123456789abcdefghijklmnopqrstu";

class UploadRoutesTest : public ::testing::Test {
 protected:
  UploadRoutesTest() : scope_(env_), shared_(std::make_shared<state::ReceiverStateCell>()) {
    // The guard is local to the constructor, so the lock is released before a test sends its first
    // request.
    auto guard = shared_->lock();
    state::NativeReceiverState& s = **guard;
    s.receiver_id = "receiver-1";
    s.backup_root = dir_.path();
    s.staging_root = state::staging_dir(dir_.path());
    s.database_path = state::index_database_path(dir_.path());
    std::filesystem::create_directories(s.staging_root);
    s.token_hashes[state::hash_device_token(kPhoneToken)] = "phone-1";
    s.token_hashes[state::hash_device_token(kOtherToken)] = "phone-2";
  }

  // Without a token the authorization header is left out altogether. Each reply body goes through
  // json::parse, which throws on anything that is not JSON, so a plain-text or empty reply fails
  // the test.
  std::pair<std::uint16_t, json> route(std::string method, std::string target,
                                       std::optional<std::string_view> token,
                                       std::string_view body = {}) {
    api::ReceiverRequest request{std::move(method),
                                     std::move(target),
                                     {},
                                     std::vector<std::uint8_t>(body.begin(), body.end())};
    if (token) request.headers["authorization"] = "Bearer " + std::string(*token);
    api::ReceiverResponse response =
        runtime::route_request(std::move(request), shared_, "192.168.1.20:50000");
    return {response.status, json::parse(response.body.begin(), response.body.end())};
  }

  testing::TempDir dir_;
  UploadTestEnv env_;
  // Has to stay below env_: members are constructed in declaration order and destroyed in reverse,
  // so env_ exists for the whole life of the scope.
  platform::ScopedEnv scope_;
  state::SharedReceiverState shared_;
};

TEST_F(UploadRoutesTest, AManifestCreatesAnUploadWhoseStatusOnlyItsPhoneMayRead) {
  const std::string manifest = json{{"device_id", "phone-1"},
                                    {"resources",
                                     {{{"resource_id", "r1"},
                                       {"filename", "IMG_0001.HEIC"},
                                       {"size", 2048},
                                       {"sha256", std::string(64, 'd')}}}}}
                                   .dump();
  EXPECT_EQ(route("POST", "/api/v1/manifest", std::nullopt, manifest).first, 401);
  // The token is valid here, so the 400 is for the truncated JSON; the 401 before it had a good
  // body but no token.
  EXPECT_EQ(route("POST", "/api/v1/manifest", kPhoneToken, "{").first, 400);

  auto [status, reply] = route("POST", "/api/v1/manifest", kPhoneToken, manifest);
  ASSERT_EQ(status, 200) << reply.dump();
  // The single resource has 2048 bytes and none has arrived, so all of them are still reserved.
  EXPECT_EQ(reply["remaining_bytes_reserved"], 2048);
  const std::string upload_id = reply["upload_id"];
  // Parsing alone only plans; going through the route also creates the upload's staging folder on
  // disk.
  EXPECT_TRUE(std::filesystem::is_directory(state::staging_dir(dir_.path()) / upload_id));

  const std::string status_path = "/api/v1/uploads/" + upload_id + "/status";
  auto [ok, progress] = route("GET", status_path, kPhoneToken);
  ASSERT_EQ(ok, 200) << progress.dump();
  EXPECT_EQ(progress["resources"][0]["filename"], "IMG_0001.HEIC");
  // An upload that exists but belongs to another phone gives 403, an unknown id 404 and a missing
  // token 401.
  EXPECT_EQ(
      route("GET", status_path, kOtherToken),
      std::pair(std::uint16_t{403}, json{{"error", "upload does not belong to paired device"}}));
  EXPECT_EQ(route("GET", "/api/v1/uploads/upload-none/status", kPhoneToken),
            std::pair(std::uint16_t{404}, json{{"error", "upload not found"}}));
  EXPECT_EQ(route("GET", status_path, std::nullopt).first, 401);

  // Set only now, because the first manifest needed room. Token and device_id agree in this
  // request, and even one byte is too much when none is free. This refusal carries an error_code,
  // unlike the 403 and 404 replies, which hold just a message.
  env_.available_bytes = 0;
  auto [full, refusal] = route(
      "POST", "/api/v1/manifest", kOtherToken,
      json{{"device_id", "phone-2"},
           {"resources", {{{"resource_id", "r2"}, {"size", 1}, {"sha256", std::string(64, 'e')}}}}}
          .dump());
  EXPECT_EQ(full, 507);
  EXPECT_EQ(refusal["error_code"], "insufficient_storage");
}

}  // namespace
}  // namespace corvanta::native_receiver::uploads
