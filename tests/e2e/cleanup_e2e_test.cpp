// The phone's cleanup road against the real corvanta-receiver tool over TLS:
// back up an asset of two resources, audit both, report their deletion, and
// read the event and the library figures, before and after a restart.
#include <signal.h>

#include <set>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/e2e_client.h"
#include "e2e/receiver_process.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace corvanta::e2e {
namespace {

using nlohmann::json;

struct AssetResource {
  std::string resource_id;
  std::string resource_type;
  std::string filename;
  std::string media_type;
  std::string content;
};

class CleanupEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    port_ = free_local_port();
    ASSERT_NE(port_, 0);
  }

  std::string url() const { return fmt::format("https://127.0.0.1:{}", port_); }

  void start() {
    tool_ = std::make_unique<ReceiverProcess>(
        std::vector<std::string>{"--root", (dir_ / "space").string(), "--port", std::to_string(port_), "--url",
                                 url(), "--token-file", (dir_ / "desktop.token").string()},
        dir_ / "stderr.txt");
    ASSERT_TRUE(tool_->read_line()) << testing::read_file(dir_ / "stderr.txt");
    desktop_token_ = testing::read_file(dir_ / "desktop.token");
  }

  std::string pair_phone() {
    const std::string code = curl_json("GET", url() + "/api/v1/pairing", desktop_token_)["pairing_code"];
    json paired = curl_json("POST", url() + "/api/v1/pair", "",
                            json{{"client_device_id", "phone-1"}, {"client_device_name", "Test Phone"},
                                 {"pairing_code", code}}
                                .dump());
    EXPECT_TRUE(paired.contains("auth_token")) << paired.dump();
    return paired.value("auth_token", "");
  }

  // One manifest of the asset's resources, each sent in one chunk and finished.
  std::string back_up(const std::string& token, const std::vector<AssetResource>& resources) {
    json entries = json::array();
    for (const AssetResource& r : resources) {
      testing::write_file(dir_ / r.resource_id, r.content);
      entries.push_back({{"resource_id", r.resource_id}, {"asset_id", "asset-A"},
                         {"resource_type", r.resource_type}, {"filename", r.filename},
                         {"media_type", r.media_type}, {"size", r.content.size()},
                         {"sha256", sha256_of(r.resource_id)}, {"captured_at", "2024-05-01T10:00:00Z"}});
    }
    json upload = curl_json("POST", url() + "/api/v1/manifest", token,
                            json{{"device_id", "phone-1"}, {"resources", entries}}.dump());
    const std::string upload_id = upload.value("upload_id", "");
    EXPECT_FALSE(upload_id.empty()) << upload.dump();
    for (const AssetResource& r : resources) {
      testing::run_command(fmt::format(
          "curl -k -s -m 30 -X PUT -H 'Authorization: Bearer {}' --data-binary '@{}' "
          "'{}/api/v1/uploads/{}/resources/{}/chunk?offset=0'",
          token, (dir_ / r.resource_id).string(), url(), upload_id, r.resource_id));
      json finished = curl_json("POST", fmt::format("{}/api/v1/uploads/{}/resources/{}/finish", url(), upload_id,
                                                    r.resource_id),
                                token);
      EXPECT_EQ(finished.value("status", ""), "verified") << finished.dump();
    }
    return upload_id;
  }

  std::string sha256_of(const std::string& name) {
    return testing::run_command(fmt::format("sha256sum '{}'", (dir_ / name).string())).substr(0, 64);
  }

  // What must survive a restart unchanged.
  json figures(const std::string& token) {
    json summary = curl_json("GET", url() + "/api/v1/library/summary", token);
    json presence;
    const json page = curl_json("GET", url() + "/api/v1/library/resources", token);
    for (const json& row : page["resources"]) {
      presence[row["resource_id"].get<std::string>()] = row["device_presence"];
    }
    return json{{"events", curl_json("GET", url() + "/api/v1/cleanup-events", token)},
                {"presence_counts", summary["device_presence_counts"]},
                {"on_device", summary["verified_on_device_resources"]},
                {"on_device_bytes", summary["verified_on_device_bytes"]},
                {"rows", presence}};
  }

  testing::TempDir dir_;
  std::uint16_t port_ = 0;
  std::unique_ptr<ReceiverProcess> tool_;
  std::string desktop_token_;
};

TEST_F(CleanupEndToEndTest, AuditReportAndListSurviveARestart) {
  start();
  const std::string token = pair_phone();
  const std::vector<AssetResource> asset{
      {"photo-1", "photo", "IMG_0001.HEIC", "image/heic", "a photo of the harbour"},
      {"video-1", "video", "IMG_0001.MOV", "video/quicktime", "the live part of that photo, longer"},
  };
  const std::string upload_id = back_up(token, asset);
  const json before = curl_json("GET", url() + "/api/v1/library/summary", token);
  EXPECT_EQ(before["verified_on_device_resources"], 2) << before.dump();

  for (const AssetResource& r : asset) {
    json item = curl_json("POST", fmt::format("{}/api/v1/uploads/{}/resources/{}/audit", url(), upload_id,
                                              r.resource_id),
                          token);
    EXPECT_EQ(item["cleanup_safe"], true) << item.dump();
    EXPECT_EQ(item["status"], "verified");
    EXPECT_EQ(item["audited_size"], r.content.size());
    EXPECT_EQ(item["audited_sha256"], sha256_of(r.resource_id));
  }

  const json reply = curl_json("POST", url() + "/api/v1/cleanup-events", token,
                               json{{"upload_id", upload_id}, {"asset_id", "asset-A"},
                                    {"resource_ids", {"photo-1", "video-1", "photo-1"}},
                                    {"deleted_at", "2024-06-02T08:00:00Z"}}
                                   .dump());
  const json& event = reply["event"];
  EXPECT_EQ(event["resource_count"], 3) << reply.dump();
  EXPECT_EQ(event["total_bytes"], 2 * asset[0].content.size() + asset[1].content.size());

  const json after = figures(token);
  EXPECT_EQ(after["presence_counts"]["removed"], 2) << after.dump();
  EXPECT_EQ(after["on_device"], 0);
  EXPECT_EQ(after["on_device_bytes"], 0);
  EXPECT_EQ(after["rows"], (json{{"photo-1", "removed"}, {"video-1", "removed"}}));
  const json& listing = after["events"];
  EXPECT_EQ(listing["total"], 1);
  EXPECT_EQ(listing["total_resources"], 3);
  EXPECT_EQ(listing["total_bytes"], event["total_bytes"]);
  EXPECT_EQ(listing["media_resource_counts"], (json{{"other", 0}, {"photo", 2}, {"video", 1}}));
  EXPECT_EQ(listing["events"][0], event);

  EXPECT_EQ(tool_->stop(SIGTERM), 0);
  start();
  EXPECT_EQ(figures(token), after);
  EXPECT_EQ(tool_->stop(SIGTERM), 0);
}

}  // namespace
}  // namespace corvanta::e2e
