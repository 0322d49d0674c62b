// The development host with real receivers of backup spaces on 127.0.0.1 (its
// --host seam): the background monitor starts them, the receiver commands and the
// tray's pause and resume act on them, and SIGTERM stops them all. Binds the fixed
// ports: runs under the resource lock "receiver_port_range".
#include <curl/curl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/settings_file.h"
#include "e2e/receiver_process.h"
#include "support/run_command.h"
#include "support/scoped_env_var.h"
#include "support/temp_dir.h"

namespace corvanta::e2e {
namespace {

using ::testing::HasSubstr;

// Drives a running development host from outside: a fixture writes settings with two backup spaces
// into a temporary home, starts the host as a child process, and takes the address and token from
// the JSON line it prints. Commands then go through libcurl with that token, while plain TCP
// connects show which receiver ports are open. The one test is a single sequence over shared host
// state (start, pause, refuse, resume, stop), so its steps depend on their order.
struct Reply {
  long status = 0;
  std::string body;
};

// libcurl may hand over one body in several pieces, so each is added to the string behind out. The
// returned count must equal the bytes offered, or libcurl ends the transfer with a write error.
size_t append(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// A completed TCP connect is enough for true; no TLS or HTTP is spoken, so this tells whether
// something listens and not whether it answers well.
bool accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// Tries 200 times with 50 ms between tries, so it gives up after about 10 seconds plus the time
// spent in the condition itself.
bool wait_until(const std::function<bool()>& condition) {
  for (int i = 0; i < 200; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

class DevHostReceiversTest : public ::testing::Test {
 protected:
  // The variables must be set before SetUp starts the host, which finds its home, settings and
  // data folders through them. They use dir_, which is declared first and so already exists here.
  DevHostReceiversTest()
      : home_("HOME", (dir_ / "home").c_str()),
        config_("XDG_CONFIG_HOME", (dir_ / "home" / ".config").c_str()),
        data_("XDG_DATA_HOME", (dir_ / "data").c_str()) {}

  // The settings have to be on disk before the process starts. A failed ASSERT here makes
  // GoogleTest skip the test body, so url_ and token_ are never used unset.
  void SetUp() override {
    desktop::DesktopSettings settings = desktop::default_desktop_settings();
    std::filesystem::create_directories(dir_ / "root");
    settings.backup_root = (dir_ / "root").native();
    settings.backup_root_confirmed = true;
    // List order matters to the test: space-0 is expected on port 8765 and space-1 on port 8766.
    for (int i = 0; i < 2; ++i) {
      const auto path = dir_ / fmt::format("space-{}", i);
      std::filesystem::create_directories(path);
      settings.backup_spaces.push_back(
          desktop::BackupSpace{fmt::format("space-{}", i), fmt::format("Space {}", i), path.native(), std::nullopt, "1", "1"});
    }
    ASSERT_TRUE(desktop::write_desktop_settings(settings));
    host_ = std::make_unique<ReceiverProcess>(std::filesystem::path(CORVANTA_DEV_HOST_TOOL),
                                              std::vector<std::string>{"--host", "127.0.0.1"}, dir_ / "stderr");
    auto line = host_->read_line();
    ASSERT_TRUE(line) << testing::read_file(dir_ / "stderr");
    auto printed = nlohmann::json::parse(*line);
    url_ = printed.at("url");
    token_ = printed.at("token");
  }

  // A failed transfer leaves status at 0, which no expected HTTP status matches. The default body
  // is an empty JSON object, for commands without arguments.
  Reply post(const std::string& path, const std::string& body = "{}") {
    Reply reply;
    CURL* curl = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, ("Authorization: Bearer " + token_).c_str());
    headers = curl_slist_append(headers, "Content-Type: application/json");
    const std::string url = url_ + path;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    // Setting this option also makes the request a POST. libcurl keeps only the pointer, so body
    // has to live until the transfer ends; the caller's argument does.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    // The header list is still in use during the transfer and can be freed only after it.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return reply;
  }

  // Members are destroyed in reverse order, so host_ goes before the environment is restored and
  // before the temporary folder goes.
  testing::TempDir dir_;
  testing::ScopedEnvVar home_;
  testing::ScopedEnvVar config_;
  testing::ScopedEnvVar data_;
  std::unique_ptr<ReceiverProcess> host_;
  std::string url_;
  std::string token_;
};

TEST_F(DevHostReceiversTest, MonitorCommandsTrayActionsAndExit) {
  // The background monitor's first cycle starts both spaces.
  ASSERT_TRUE(wait_until([] { return accepts(8765) && accepts(8766); })) << testing::read_file(dir_ / "stderr");

  Reply ensured = post("/invoke/ensure_backup_space_receiver", R"({"spaceId":"space-0"})");
  ASSERT_EQ(ensured.status, 200) << ensured.body;
  EXPECT_EQ(nlohmann::json::parse(ensured.body).at("receiver_url"), "https://127.0.0.1:8765");

  Reply authorized = post("/invoke/authorize_backup_space_desktop", R"({"spaceId":"space-1"})");
  ASSERT_EQ(authorized.status, 200) << authorized.body;
  const auto authorization = nlohmann::json::parse(authorized.body);
  EXPECT_EQ(authorization.at("base_url"), "https://127.0.0.1:8766");
  EXPECT_EQ(authorization.at("backup_space_id"), "space-1");
  EXPECT_FALSE(authorization.contains("desktop_token"));

  Reply paused = post("/__dev/tray/pause");
  EXPECT_EQ(paused.status, 200);
  EXPECT_EQ(paused.body, "null");
  // There is no waiting here, unlike at the start: the pause must have closed both ports by the
  // time it replies.
  EXPECT_FALSE(accepts(8765));
  EXPECT_FALSE(accepts(8766));
  Reply refused = post("/invoke/ensure_backup_space_receiver", R"({"spaceId":"space-0"})");
  EXPECT_EQ(refused.status, 422);
  // Errors come back as a JSON string, which is why the expected body includes the quotation
  // marks.
  EXPECT_EQ(refused.body,
            "\"receiving is paused from the system tray; resume receiving before starting a backup space\"");
  Reply resumed = post("/__dev/tray/resume");
  EXPECT_EQ(resumed.status, 200);
  EXPECT_EQ(resumed.body, "null");
  // Resume is held to the same rule as pause: both ports accept again once the reply is in.
  EXPECT_TRUE(accepts(8765));
  EXPECT_TRUE(accepts(8766));

  // The id is sent with spaces around it, and the command must still succeed.
  Reply removed = post("/invoke/remove_backup_space_receiver_session", R"({"spaceId":" space-1 "})");
  EXPECT_EQ(removed.status, 200);
  EXPECT_EQ(removed.body, "null");

  // The confirmed root is the first space's folder, which that space's receiver holds.
  const std::string root = desktop::read_desktop_settings(desktop::desktop_settings_path())->backup_root;
  Reply local = post("/invoke/ensure_local_receiver",
                     nlohmann::json{{"backupRoot", root}, {"directoryOpened", true}}.dump());
  EXPECT_EQ(local.status, 422);
  EXPECT_EQ(local.body, "\"another receiver is already using this backup folder\"");
  Reply reset = post("/invoke/reset_receiver_for_backup_directory_change");
  EXPECT_EQ(reset.status, 200);
  EXPECT_EQ(reset.body, "null");

  EXPECT_EQ(host_->stop(SIGTERM), 0);
  // One port past the two spaces' ports is checked as well, so a further receiver left running
  // there would show.
  for (std::uint16_t port : {8765, 8766, 8767}) EXPECT_FALSE(accepts(port)) << port;
  EXPECT_THAT(testing::read_file(dir_ / "stderr"), HasSubstr("[Corvanta Desktop] receivers paused from system tray"));
}

}  // namespace
}  // namespace corvanta::e2e
