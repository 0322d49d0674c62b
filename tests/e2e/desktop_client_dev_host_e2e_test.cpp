// The desktop receiver client through the development host, against a backup
// space's receiver started with ensure_backup_space_receiver and authorized with
// authorize_backup_space_desktop on 127.0.0.1. The space's receiver takes the
// fixed port 8765, so these tests hold the ctest lock of the port range. The
// space lies in the default library root, so its files are a known library.
#include <curl/curl.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/receiver_process.h"
#include "native_receiver/state/backup_layout.h"
#include "support/run_command.h"
#include "support/scoped_env_var.h"
#include "support/scripted_http_server.h"
#include "support/temp_dir.h"

namespace corvanta::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ScriptedHttpServer;

struct Reply {
  long status = 0;
  std::string body;
};

std::size_t append(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

class DesktopClientDevHostTest : public ::testing::Test {
 protected:
  DesktopClientDevHostTest() {
    fs::create_directories(space());
    const fs::path settings = dir_.path() / "home" / "Pictures" / "Corvanta Library" / "settings";
    fs::create_directories(settings);
    testing::write_file(settings / "desktop-settings.json",
                        json{{"backup_spaces", {{{"id", "s1"}, {"name", "S"}, {"path", space().string()}}}}}.dump());
  }

  void SetUp() override {
    host_ = std::make_unique<ReceiverProcess>(CORVANTA_DEV_HOST_TOOL, std::vector<std::string>{"--host", "127.0.0.1"},
                                              dir_.path() / "stderr");
    auto line = host_->read_line();
    ASSERT_TRUE(line) << testing::read_file(dir_.path() / "stderr");
    const json printed = json::parse(*line);
    url_ = printed.at("url");
    token_ = printed.at("token");
  }
  void TearDown() override {
    if (host_) {
      EXPECT_EQ(host_->stop(SIGTERM), 0);
    }
  }

  fs::path space() const { return dir_.path() / "home" / "Pictures" / "Corvanta Library" / "space"; }
  std::string receiver_log() const {
    return testing::read_file(native_receiver::state::receiver_log_path(space()));
  }

  // A call of the host's command bridge; the test's own client never uses a proxy.
  Reply invoke(const std::string& name, const json& payload) {
    Reply reply;
    CURL* curl = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, ("Authorization: Bearer " + token_).c_str());
    headers = curl_slist_append(headers, "Content-Type: application/json");
    const std::string url = url_ + "/invoke/" + name;
    const std::string body = payload.dump();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return reply;
  }

  // A GET of the host with its token: status, body and the Content-Range header.
  Reply get(const std::string& url, const std::string& range, std::string* content_range = nullptr) {
    Reply reply;
    std::string head;
    CURL* curl = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, ("Authorization: Bearer " + token_).c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (!range.empty()) curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, append);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &head);
    if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (content_range) {
      const auto at = head.find("Content-Range: ");
      *content_range = at == std::string::npos ? "" : head.substr(at + 15, head.find('\r', at) - at - 15);
    }
    return reply;
  }

  // The space's receiver started and the Desktop session on it; its public URL.
  std::string start_and_authorize() {
    const Reply started = invoke("ensure_backup_space_receiver", {{"spaceId", "s1"}});
    EXPECT_EQ(started.status, 200) << started.body;
    const Reply authorized = invoke("authorize_backup_space_desktop", {{"spaceId", "s1"}});
    EXPECT_EQ(authorized.status, 200) << authorized.body;
    return json::parse(started.body, nullptr, false).value("receiver_url", "");
  }

  static std::uint16_t port_of(const std::string& url) {
    return static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
  }

  // The host's listening ports on 127.0.0.1 other than its own and `except`.
  std::vector<std::uint16_t> other_host_ports(std::uint16_t except) {
    const std::string own = url_.substr(url_.rfind(':') + 1);
    std::vector<std::pair<std::string, std::string>> listeners;  // port, process
    std::istringstream lines(testing::run_command("ss -ltnpH"));
    for (std::string line; std::getline(lines, line);) {
      const auto at = line.find(" 127.0.0.1:");
      const auto pid = line.find("pid=");
      if (at == std::string::npos || pid == std::string::npos) continue;
      const std::string port = line.substr(at + 11, line.find(' ', at + 11) - at - 11);
      listeners.emplace_back(port, line.substr(pid, line.find(',', pid) - pid));
    }
    std::string host_pid;
    for (const auto& [port, pid] : listeners) {
      if (port == own) host_pid = pid;
    }
    std::vector<std::uint16_t> ports;
    for (const auto& [port, pid] : listeners) {
      if (pid == host_pid && port != own && port != std::to_string(except)) {
        ports.push_back(static_cast<std::uint16_t>(std::stoi(port)));
      }
    }
    return ports;
  }

  testing::TempDir dir_;
  testing::ScopedEnvVar home_{"HOME", (dir_.path() / "home").c_str()};
  testing::ScopedEnvVar config_{"XDG_CONFIG_HOME", (dir_.path() / "home" / ".config").c_str()};
  testing::ScopedEnvVar data_{"XDG_DATA_HOME", (dir_.path() / "data").c_str()};
  testing::ScopedEnvVar cache_{"XDG_CACHE_HOME", (dir_.path() / "cache").c_str()};
  // Every proxy variable points at a listener that must hear nothing.
  ScriptedHttpServer proxy_{""};
  testing::ScopedEnvVar http_proxy_{"http_proxy", proxy_.url().c_str()};
  testing::ScopedEnvVar https_proxy_{"HTTPS_PROXY", proxy_.url().c_str()};
  testing::ScopedEnvVar all_proxy_{"ALL_PROXY", proxy_.url().c_str()};
  std::unique_ptr<ReceiverProcess> host_;
  std::string url_;
  std::string token_;
};

TEST_F(DesktopClientDevHostTest, DevicesAndProbeOfASpaceReceiver) {
  const std::string receiver_url = start_and_authorize();
  // 8765, or the fallback range while another process on this machine holds it.
  ASSERT_THAT(receiver_url, ::testing::StartsWith("https://127.0.0.1:87"));

  const Reply devices = invoke("receiver_devices", {{"baseUrl", receiver_url + "/"}});
  ASSERT_EQ(devices.status, 200) << devices.body;
  const json listed = json::parse(devices.body);
  EXPECT_EQ(devices.body, listed.dump());  // compact, keys in byte order
  EXPECT_THAT(listed.at("devices").dump(), HasSubstr(R"("client_device_id":"desktop-ui")"));
  const std::string log = receiver_log();
  EXPECT_THAT(log, HasSubstr("peer=127.0.0.1:"));
  EXPECT_THAT(log, HasSubstr("method=GET target=/api/v1/devices"));
  EXPECT_THAT(log, Not(HasSubstr("tls_connection_accepted")));  // the control listener, not TLS

  const Reply other_case = invoke("receiver_devices", {{"baseUrl", "HTTPS" + receiver_url.substr(5)}});
  EXPECT_EQ(other_case.status, 422);
  EXPECT_EQ(other_case.body, R"("desktop UI is authorized with a different receiver URL")");

  const auto control_ports = other_host_ports(port_of(receiver_url));
  ASSERT_EQ(control_ports.size(), 1u) << testing::run_command("ss -ltnpH");
  const std::string control_url = fmt::format("http://127.0.0.1:{}", control_ports[0]);
  const Reply probe = invoke("receiver_probe", {{"baseUrl", control_url}});
  EXPECT_EQ(probe.status, 200);
  EXPECT_EQ(probe.body, fmt::format(R"({{"receiver_url":"{}","status":"ok","service":"corvanta-native-receiver"}})",
                                    control_url));

  const json status = json::parse(invoke("desktop_status", json::object()).body);
  EXPECT_EQ(status["receiver_state"], "ok: corvanta-native-receiver");
  EXPECT_EQ(status["cache_state"], "live");
  EXPECT_EQ(proxy_.connections(), 0);
}

TEST_F(DesktopClientDevHostTest, AStoppedSpaceReceiversPortHearsNoToken) {
  const std::string receiver_url = start_and_authorize();
  ASSERT_THAT(receiver_url, ::testing::StartsWith("https://127.0.0.1:87"));
  ASSERT_EQ(invoke("remove_backup_space_receiver_session", {{"spaceId", "s1"}}).status, 200);

  ScriptedHttpServer impostor(ScriptedHttpServer::json_reply("200 OK", R"({"status":"ok","service":"x"})"),
                              port_of(receiver_url));
  ASSERT_TRUE(impostor.listening());
  const Reply devices = invoke("receiver_devices", {{"baseUrl", receiver_url}});
  EXPECT_EQ(devices.status, 422);
  EXPECT_EQ(devices.body, "\"receiver request failed: no local control listener for " + receiver_url + "\"");
  const json status = json::parse(invoke("desktop_status", json::object()).body);
  EXPECT_THAT(status["receiver_state"].get<std::string>(),
              ::testing::StartsWith("Receiver unavailable: receiver request failed: "));
  EXPECT_THAT(impostor.received(), Not(HasSubstr("Authorization")));
  EXPECT_THAT(impostor.received(), Not(HasSubstr("cvt_")));
  EXPECT_EQ(proxy_.connections(), 0);
}

// A found video of the space played through the host's own origin: the command
// answers "{origin}/asset/{encoded path}", and that URL serves exactly that file.
TEST_F(DesktopClientDevHostTest, VideoPreviewThroughTheAssetRoute) {
  std::string clip;
  for (int i = 0; i < 4096; ++i) clip += static_cast<char>('a' + i % 26);
  testing::write_file(space() / "Clip 1.MP4", clip);
  testing::write_file(space() / "Clip 2.MP4", "another clip");
  const std::string receiver_url = start_and_authorize();
  ASSERT_THAT(receiver_url, ::testing::StartsWith("https://127.0.0.1:87"));

  // Media discovery files them at the receiver's start.
  std::string resource_id;
  for (int i = 0; i < 200 && resource_id.empty(); ++i) {
    const Reply page = invoke("receiver_library_resources", {{"baseUrl", receiver_url}, {"resourceKind", "video"},
                                                             {"status", "verified"}});
    for (const json& row : json::parse(page.body, nullptr, false).value("resources", json::array())) {
      if (row.value("filename", "") == "Clip 1.MP4") resource_id = row.value("resource_id", "");
    }
    if (resource_id.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(resource_id.empty());

  const Reply source = invoke("receiver_video_preview_source", {{"baseUrl", receiver_url}, {"resourceId", resource_id}});
  ASSERT_EQ(source.status, 200) << source.body;
  const std::string path = fs::canonical(space() / "Clip 1.MP4").string();
  std::string encoded;
  for (const unsigned char c : path) {
    encoded += std::isalnum(c) || std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos
                   ? std::string(1, static_cast<char>(c))
                   : fmt::format("%{:02X}", c);
  }
  const std::string asset_url = url_ + "/asset/" + encoded;
  EXPECT_EQ(json::parse(source.body), asset_url);

  std::string content_range;
  const Reply first = get(asset_url, "0-99", &content_range);
  EXPECT_EQ(first.status, 206);
  EXPECT_EQ(first.body, clip.substr(0, 100));
  EXPECT_EQ(content_range, "bytes 0-99/4096");
  const Reply whole = get(asset_url, "");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, clip);
  // Another file of the library under the same URL form was never allowed.
  const std::string other = asset_url.substr(0, asset_url.size() - std::string_view("1.MP4").size()) + "2.MP4";
  EXPECT_EQ(get(other, "").status, 404);
}


// The library commands against the space's real receiver over found files (three
// photos and a video that media discovery files at start): each reply is the
// receiver's JSON, compact with keys in byte order, and the page limits, cursor
// paging, audits and discovery go through the commands' rules.
TEST_F(DesktopClientDevHostTest, LibraryCommandsOverFoundFiles) {
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) testing::write_file(space() / name, std::string("photo ") + name);
  testing::write_file(space() / "clip.mov", "a short clip");
  const std::string receiver_url = start_and_authorize();
  ASSERT_THAT(receiver_url, ::testing::StartsWith("https://127.0.0.1:87"));
  auto call = [&](const std::string& name, json payload) {
    payload["baseUrl"] = receiver_url;
    const Reply reply = invoke(name, payload);
    const json parsed = json::parse(reply.body, nullptr, false);
    EXPECT_EQ(reply.status, 200) << name << ": " << reply.body;
    EXPECT_EQ(reply.body, parsed.dump()) << name;  // compact, keys in byte order
    return parsed;
  };
  for (int i = 0; i < 200 && call("receiver_library_summary", json::object()).value("total_resources", 0) < 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(call("receiver_library_summary", json::object())["total_resources"], 4);

  const std::pair<json, int> limits[] = {{0, 1}, {500, 200}, {nullptr, 50}};
  for (const auto& [limit, echoed] : limits) {
    json payload = json::object();
    if (!limit.is_null()) payload["limit"] = limit;
    EXPECT_EQ(call("receiver_library_resources", payload)["limit"], echoed) << limit;
  }
  const json videos = call("receiver_library_resources", {{"resourceKind", "video"}});
  ASSERT_EQ(videos["resources"].size(), 1u) << videos.dump();
  EXPECT_EQ(videos["resources"][0]["filename"], "clip.mov");

  const json first = call("receiver_library_resources", {{"limit", 2}});
  ASSERT_TRUE(first["next_cursor"].is_string()) << first.dump();
  const json second = call("receiver_library_resources", {{"limit", 2}, {"cursor", first["next_cursor"]}});
  std::set<std::string> ids;
  std::string photo_id;
  for (const json* page : {&first, &second}) {
    for (const json& row : (*page)["resources"]) {
      EXPECT_TRUE(ids.insert(row["resource_id"].get<std::string>()).second) << "repeated " << row.dump();
      if (row["filename"] == "a.jpg") photo_id = row["resource_id"];
    }
  }
  EXPECT_EQ(ids.size(), 4u);
  ASSERT_FALSE(photo_id.empty());

  const json audit = {{"uploadId", "legacy-import"}, {"resourceId", photo_id}};
  EXPECT_EQ(call("receiver_resource_audit", audit)["cleanup_safe"], true);
  {
    std::fstream file(space() / "a.jpg", std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(0);
    file.put('P');  // one byte changed, the size kept
  }
  EXPECT_EQ(call("receiver_resource_audit", audit)["cleanup_safe"], false);

  json page = call("receiver_library_audit", {{"limit", 3}});
  const json audit_id = page["audit_id"];
  int pages = 1;
  while (page["has_more"] == true && pages < 10) {
    page = call("receiver_library_audit", {{"auditId", audit_id}, {"limit", 3}, {"offset", page["next_offset"]}});
    ++pages;
  }
  EXPECT_EQ(pages, 2);
  EXPECT_EQ(page["total"], 4);
  EXPECT_EQ(call("receiver_library_audit", {{"auditId", audit_id}, {"cancel", true}})["audit_id"], audit_id);

  // The device filter: over 200 characters is refused before any request; "all"
  // and a blank send none.
  auto cleanup_requests = [&] {
    std::vector<std::string> targets;
    std::istringstream lines(receiver_log());
    for (std::string line; std::getline(lines, line);) {
      if (line.find("] http_request_start ") == std::string::npos) continue;
      const auto at = line.find("target=/api/v1/cleanup-events");
      if (at != std::string::npos) targets.push_back(line.substr(at + 7, line.find(' ', at) - at - 7));
    }
    return targets;
  };
  std::string two_byte_letters;
  for (int i = 0; i < 200; ++i) two_byte_letters += "\xC3\xA9";
  const Reply refused = invoke("receiver_cleanup_events", {{"baseUrl", receiver_url}, {"deviceId", std::string(201, 'd')}});
  EXPECT_EQ(refused.status, 422);
  EXPECT_TRUE(cleanup_requests().empty());
  for (const std::string device : {"all", "  ", two_byte_letters.c_str()}) {
    EXPECT_EQ(call("receiver_cleanup_events", {{"deviceId", device}})["total"], 0);
  }
  const auto sent = cleanup_requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], "/api/v1/cleanup-events?limit=50&offset=0");
  EXPECT_EQ(sent[1], sent[0]);
  EXPECT_THAT(sent[2], ::testing::StartsWith(sent[0] + "&device_id=%C3%A9%C3%A9"));

  EXPECT_TRUE(call("receiver_library_discovery_refresh", json::object()).is_object());
  EXPECT_TRUE(call("receiver_library_discovery_cancel", json::object()).is_object());
  EXPECT_EQ(proxy_.connections(), 0);
}

}  // namespace
}  // namespace corvanta::e2e
