// An install while a phone is really uploading: a receiver tool on a backup space
// receives a chunk that trickles in, and the install refuses until it is done.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "app_update_fixture.h"
#include "e2e/e2e_client.h"
#include "e2e/receiver_process.h"
#include "support/run_command.h"
#include "support/scoped_env_var.h"

namespace corvanta::app_updates {
namespace {

// Pairs a client with a running receiver, registers a file of two parts, sends the first part at
// full speed and the second slowly in the background, and tries to install meanwhile. The host's
// own upload counter stays at 0 throughout, so the transfer can be noticed only through the backup
// space in space_paths_.
class AppUpdateTransferTest : public AppUpdateFixture {
 protected:
  testing::ScopedEnvVar channel_{kUpdateChannelVariable, nullptr};
  // Keeps data that is placed by XDG_DATA_HOME inside the test's temporary folder.
  testing::ScopedEnvVar data_home_{"XDG_DATA_HOME", (dir_ / "data").c_str()};
};

TEST_F(AppUpdateTransferTest, ASlowChunkOnARealReceiverIsAnActiveTransfer) {
  const std::uint16_t port = e2e::free_local_port();
  const std::string url = fmt::format("https://127.0.0.1:{}", port);
  const auto token_file = dir_ / "desktop.token";
  e2e::ReceiverProcess tool({"--root", (dir_ / "space").string(), "--port", std::to_string(port), "--url", url,
                             "--token-file", token_file.string()},
                            dir_ / "receiver.stderr");
  // Waits for the tool's first line of output before sending it requests; if none comes, its
  // stderr explains why.
  ASSERT_TRUE(tool.read_line()) << testing::read_file(dir_ / "receiver.stderr");
  // The desktop token from the file is good for reading the pairing code. The client trades that
  // code for a token of its own, which the manifest and the chunks then use.
  const std::string code = e2e::curl_json("GET", url + "/api/v1/pairing", testing::read_file(token_file))["pairing_code"];
  const std::string token = e2e::curl_json("POST", url + "/api/v1/pair", "",
                                           nlohmann::json{{"client_device_id", "phone-1"},
                                                          {"client_device_name", "Test Phone"},
                                                          {"pairing_code", code}}
                                               .dump())["auth_token"];
  const std::size_t chunk = 16 * 1024 * 1024;
  // 16 MiB and 1 MiB more, so the second part is exactly 1 MiB long and starts at offset 16777216.
  const std::size_t size = chunk + 1024 * 1024;
  nlohmann::json upload = e2e::curl_json(
      "POST", url + "/api/v1/manifest", token,
      nlohmann::json{{"device_id", "phone-1"},
                     {"resources", {{{"resource_id", "res-1"}, {"asset_id", "a1"}, {"resource_type", "video"},
                                     {"filename", "clip.mov"}, {"media_type", "video/quicktime"},
                                     {"size", size}, {"sha256", std::string(64, 'a')}}}}}
          .dump());
  ASSERT_TRUE(upload.contains("upload_id")) << upload.dump();
  testing::write_file(dir_ / "first", std::string(chunk, 'v'));
  testing::write_file(dir_ / "second", std::string(size - chunk, 'w'));
  // Only builds the command line; the caller decides whether to wait for it or run it in the
  // background.
  auto put_chunk = [&](const char* part, std::size_t offset, std::string_view extra) {
    return fmt::format(
        "curl -k -s -m 60 {} -X PUT -H 'Authorization: Bearer {}' -H 'Content-Type: application/octet-stream' "
        "--data-binary '@{}' '{}/api/v1/uploads/{}/resources/res-1/chunk?offset={}'",
        extra, token, (dir_ / part).string(), url, upload["upload_id"].get<std::string>(), offset);
  };
  // The receiver has to hold all of the first part, since the second is sent with that offset.
  ASSERT_EQ(nlohmann::json::parse(testing::run_command(put_chunk("first", 0, "")), nullptr, false)["received_bytes"],
            chunk);
  // 1 MiB at 128 KiB per second takes about 8 seconds, well inside curl's limit of 60. The
  // trailing & lets std::system return while the upload goes on.
  const std::string slow = put_chunk("second", chunk, "--limit-rate 128K") + " >/dev/null 2>&1 &";
  space_paths_ = {(dir_ / "space").string()};
  publish({});
  // The check comes before the slow upload starts, so it uses up none of those seconds.
  ASSERT_TRUE(check_for_app_update(host(), pending_));

  ASSERT_EQ(std::system(slow.c_str()), 0);
  // Gives curl time to connect and begin; most of the upload is still to come when the install is
  // tried.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Confirms that the transfer is visible at all, so the refusal below has the intended cause.
  ASSERT_GT(active_transfer_count(host()), 0u);
  EXPECT_EQ(app_update_error_text(install_app_update(host(), pending_)), "transfer_active");
  EXPECT_TRUE(pending_update());
  // Refused before any receiver was paused.
  EXPECT_TRUE(tray_calls_.empty());
  EXPECT_EQ(testing::read_file(executable()), "old program bytes");
  tool.stop(SIGTERM);
}

}  // namespace
}  // namespace corvanta::app_updates
