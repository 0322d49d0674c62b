// receiver_video_preview_source against a scripted receiver behind the alias
// map, with a shell that records what it was asked to allow.
#include "commands/video_preview_command.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/known_library_roots.h"
#include "desktop/receiver_url_aliases.h"
#include "support/scoped_env_var.h"
#include "support/scripted_http_server.h"
#include "support/temp_dir.h"

namespace corvanta::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using corvanta::testing::ScriptedHttpServer;

// Nothing listens for the tests at this address. The alias registered in the fixture sends
// requests for it to the scripted server.
constexpr std::string_view kPublicUrl = "https://192.168.77.9:8765";

class RecordingShell : public CommandShell {
 public:
  std::expected<void, std::string> allow_asset_file(const fs::path& path) override {
    allowed.push_back(path);
    return {};
  }
  std::vector<fs::path> allowed;
};

// One paired session, one library with a single video, and a receiver that answers 404 to anything
// but the resource list. The command's blocking function is called directly, without the command
// table.
class VideoPreviewTest : public ::testing::Test {
 protected:
  VideoPreviewTest()
      : home_("HOME", (dir_.path() / "home").c_str()),
        config_("XDG_CONFIG_HOME", (dir_.path() / "home" / ".config").c_str()) {
    fs::create_directories(dir_.path() / "home");
    fs::create_directories(library() / "2026");
    corvanta::testing::write_file(library() / "corvanta_index.sqlite3", "");
    corvanta::testing::write_file(video(), std::string(1000, 'v'));
    desktop::remember_reported_library_root(session_, json{{"backup_root", library().string()}});
    desktop::receiver_url_aliases().register_alias(kPublicUrl, receiver_.url());
    pair("cvt_desktop");
    const json row = {{"resource_id", "v1"}, {"status", "verified"}, {"final_path", video().string()},
                      {"size", 1000}};
    // The unfinished resource comes first and shares the path of the verified one. The server
    // sends both rows whatever the query asks for, so the command has to check id and status
    // itself.
    json uploading = row;
    uploading["resource_id"] = "v2";
    uploading["status"] = "uploading";
    receiver_.reply_to("GET /api/v1/library/resources", ScriptedHttpServer::json_reply(
                                                            "200 OK", json{{"resources", {uploading, row}}}.dump()));
  }
  // The alias map and the hook outlive the fixture. The hook captures this, so leaving it set
  // would make a later test call into a destroyed object.
  ~VideoPreviewTest() override {
    desktop::unregister_receiver_url_alias(kPublicUrl, receiver_.url());
    video_preview_after_query_hook = nullptr;
  }
  void pair(std::string token) {
    auto fields = session_.fields.lock();
    (*fields)->receiver_url = std::string(kPublicUrl);
    (*fields)->desktop_token = std::move(token);
  }
  fs::path library() const { return dir_.path() / "corvantalibrary"; }
  fs::path video() const { return library() / "2026" / "clip é.mov"; }
  CommandResult preview(std::string_view id) {
    return receiver_video_preview_source_blocking(kPublicUrl, id, session_, &shell_);
  }

  corvanta::testing::TempDir dir_;
  corvanta::testing::ScopedEnvVar home_;
  corvanta::testing::ScopedEnvVar config_;
  ScriptedHttpServer receiver_{ScriptedHttpServer::json_reply("404 Not Found", "{}")};
  desktop::ReceiverSession session_;
  RecordingShell shell_;
};

// The padded id is trimmed before it goes into the query; the space that ends the expected request
// line proves that nothing follows v1. The reply is a JSON string, hence the quotes, and the shell
// is asked once, for the canonical path that the URL also carries.
TEST_F(VideoPreviewTest, TheVerifiedVideoGetsItsAssetUrl) {
  auto url = preview(" v1 ");
  ASSERT_TRUE(url.has_value()) << url.error();
  EXPECT_EQ(*url, "\"" + *asset_protocol_url("asset://localhost/", fs::canonical(video())) + "\"");
  EXPECT_EQ(shell_.allowed, std::vector<fs::path>{fs::canonical(video())});
  EXPECT_NE(receiver_.received().find("GET /api/v1/library/resources?limit=200&offset=0&status=verified&kind=video&"
                                      "sort=date&query=v1 "),
            std::string::npos)
      << receiver_.received();
}

// A resource that is still uploading and one that is not listed get the same answer.
TEST_F(VideoPreviewTest, RefusalsAllowNothing) {
  EXPECT_EQ(preview("v2"), std::unexpected(std::string("verified video is unavailable")));
  EXPECT_EQ(preview("v3"), std::unexpected(std::string("verified video is unavailable")));
  // Changes the token between the query and the use of its result. The verified v1 is then
  // refused, because the answer belongs to a pairing that is no longer current.
  video_preview_after_query_hook = [this] { pair("cvt_other"); };
  EXPECT_EQ(preview("v1"), std::unexpected(std::string("desktop receiver session changed")));
  EXPECT_TRUE(shell_.allowed.empty());
}

// The characters left alone are letters, digits and -_.!~*'(). Slashes are encoded too, so the
// whole path is one URL segment, and é becomes its two UTF-8 bytes, %C3%A9. A path that is not
// valid UTF-8 gets no URL at all.
TEST(AssetProtocolUrl, EncodesEveryByteButTheUnreservedOnes) {
  EXPECT_EQ(asset_protocol_url("asset://localhost/", "/home/a b/IMG_0001 (1)!~*'-_.MOV"),
            "asset://localhost/%2Fhome%2Fa%20b%2FIMG_0001%20(1)!~*'-_.MOV");
  EXPECT_EQ(asset_protocol_url("http://127.0.0.1:1420/asset/", "/v/é.mp4"),
            "http://127.0.0.1:1420/asset/%2Fv%2F%C3%A9.mp4");
  EXPECT_FALSE(asset_protocol_url("asset://localhost/", "/v/\xff.mp4").has_value());
}

}  // namespace
}  // namespace corvanta::commands
