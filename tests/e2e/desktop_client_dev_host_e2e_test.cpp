// The desktop receiver client through the development host, against a backup
// space's receiver started with ensure_backup_space_receiver and authorized with
// authorize_backup_space_desktop on 127.0.0.1; one test also plays the phone,
// paired over TLS. The space's receiver takes the fixed port 8765, so these tests
// hold the ctest lock of the port range. The space lies in the default library
// root, so its files are a known library.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "thumbnails/thumbnail_fixtures.h"
#include "e2e/e2e_client.h"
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

// A status of 0 means that curl got no complete reply.
struct Reply {
  long status = 0;
  std::string body;
};

// libcurl's write callback, for bodies and header lines alike. It may be called many times per
// transfer, so it appends. It returns the full byte count because libcurl treats a different
// number as an error and aborts the transfer.
std::size_t append(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// The constructor lays out a home directory with one backup space, SetUp() starts the host on it,
// and the tests talk to the host through invoke() and get(). The environment and proxy members are
// initialised before either runs, so the host is launched with them in place.
class DesktopClientDevHostTest : public ::testing::Test {
 protected:
  // The settings name the space "s1", the id that the commands are given. They are written before
  // the host starts, so it finds the space already configured.
  DesktopClientDevHostTest() {
    fs::create_directories(space());
    // The settings directory lies beside the space, not in it; the status cache is later read from
    // the same place.
    const fs::path settings = dir_.path() / "home" / "Pictures" / "Corvanta Library" / "settings";
    fs::create_directories(settings);
    testing::write_file(settings / "desktop-settings.json",
                        json{{"backup_spaces", {{{"id", "s1"}, {"name", "S"}, {"path", space().string()}}}}}.dump());
  }

  void SetUp() override {
    host_ = std::make_unique<ReceiverProcess>(CORVANTA_DEV_HOST_TOOL, std::vector<std::string>{"--host", "127.0.0.1"},
                                              dir_.path() / "stderr");
    // The host announces itself with one JSON line that carries its URL and token, and no request
    // can be made before it has been read.
    auto line = host_->read_line();
    ASSERT_TRUE(line) << testing::read_file(dir_.path() / "stderr");
    const json printed = json::parse(*line);
    url_ = printed.at("url");
    token_ = printed.at("token");
  }
  // GoogleTest calls this even after a fatal failure in SetUp(), hence the check of host_. A host
  // that does not leave with exit status 0 on SIGTERM fails the test.
  void TearDown() override {
    if (host_) {
      EXPECT_EQ(host_->stop(SIGTERM), 0);
    }
  }

  fs::path space() const { return dir_.path() / "home" / "Pictures" / "Corvanta Library" / "space"; }
  // Reads the file afresh on each call, so a test sees the lines written since its last look.
  std::string receiver_log() const {
    return testing::read_file(native_receiver::state::receiver_log_path(space()));
  }

  // A call of the host's command bridge; the test's own client never uses a proxy.
  Reply invoke(const std::string& name, const json& payload) {
    // An error status is an ordinary result here. Callers compare it themselves, since several
    // tests expect a 422.
    Reply reply;
    CURL* curl = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, ("Authorization: Bearer " + token_).c_str());
    headers = curl_slist_append(headers, "Content-Type: application/json");
    const std::string url = url_ + "/invoke/" + name;
    const std::string body = payload.dump();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // The fixture points the proxy variables at proxy_, and libcurl reads them too. Without this
    // line the test's own requests would count as connections there and spoil the zero checks.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // libcurl keeps this pointer and does not copy the text, so body has to live until the
    // transfer is done. Setting it also makes the request a POST.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    // The status is read after a complete transfer alone; otherwise it keeps its 0.
    if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    // libcurl does not copy the header list, so it may be freed only once the transfer is over.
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
    // libcurl adds the unit itself: "0-99" is sent as "Range: bytes=0-99". An empty range asks for
    // the whole file.
    if (!range.empty()) curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    // Header lines go to their own string so that the body stays byte-exact for comparison.
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, append);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &head);
    if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (content_range) {
      // "Content-Range: " has 15 characters, so the value begins 15 past the match and runs to the
      // carriage return. The name is matched with this exact spelling.
      const auto at = head.find("Content-Range: ");
      *content_range = at == std::string::npos ? "" : head.substr(at + 15, head.find('\r', at) - at - 15);
    }
    return reply;
  }

  // The space's receiver started and the Desktop session on it; its public URL.
  std::string start_and_authorize() {
    // The receiver has to run before the desktop can be authorized on it, so the order of the two
    // commands matters.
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
    // The control listener's port is not reported by the commands used here, so it is found from
    // the system's socket list: first find which process owns the host's own port, then take the
    // other ports of that process.
    const std::string own = url_.substr(url_.rfind(':') + 1);
    std::vector<std::pair<std::string, std::string>> listeners;  // port, process
    // The options ask for listening TCP sockets with numeric ports and their processes, without a
    // heading line.
    std::istringstream lines(testing::run_command("ss -ltnpH"));
    for (std::string line; std::getline(lines, line);) {
      const auto at = line.find(" 127.0.0.1:");
      const auto pid = line.find("pid=");
      // Lines without a process are skipped, since they cannot be matched to the host.
      if (at == std::string::npos || pid == std::string::npos) continue;
      const std::string port = line.substr(at + 11, line.find(' ', at + 11) - at - 11);
      // Keeps the text from "pid=" to the comma, for example "pid=123". It is merely compared, so
      // it is not turned into a number.
      listeners.emplace_back(port, line.substr(pid, line.find(',', pid) - pid));
    }
    std::string host_pid;
    // A separate pass, because the host's own line may come after those of its other listeners. If
    // it is not found, host_pid stays empty and matches nothing, as stored values begin with
    // "pid=".
    for (const auto& [port, pid] : listeners) {
      if (port == own) host_pid = pid;
    }
    std::vector<std::uint16_t> ports;
    for (const auto& [port, pid] : listeners) {
      // Leaves out the host's own port and the one passed in, normally the space's TLS port.
      if (pid == host_pid && port != own && port != std::to_string(except)) {
        ports.push_back(static_cast<std::uint16_t>(std::stoi(port)));
      }
    }
    return ports;
  }

  // The order of these members matters. The directory comes first because the paths below are
  // built from it, proxy_ comes before the variables that hold its URL, and host_ is destroyed
  // before all of them.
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

// Follows the desktop's requests to a running space: they must go to the plain control listener
// and not through TLS or a proxy.
TEST_F(DesktopClientDevHostTest, DevicesAndProbeOfASpaceReceiver) {
  const std::string receiver_url = start_and_authorize();
  // 8765, or the fallback range while another process on this machine holds it.
  ASSERT_THAT(receiver_url, ::testing::StartsWith("https://127.0.0.1:87"));

  // The added slash shows that a base URL differing by a trailing slash still matches the
  // authorized one.
  const Reply devices = invoke("receiver_devices", {{"baseUrl", receiver_url + "/"}});
  ASSERT_EQ(devices.status, 200) << devices.body;
  const json listed = json::parse(devices.body);
  EXPECT_EQ(devices.body, listed.dump());  // compact, keys in byte order
  // The desktop's own session is listed as a device with this id, which is why the pairing test
  // filters it out.
  EXPECT_THAT(listed.at("devices").dump(), HasSubstr(R"("client_device_id":"desktop-ui")"));
  const std::string log = receiver_log();
  EXPECT_THAT(log, HasSubstr("peer=127.0.0.1:"));
  EXPECT_THAT(log, HasSubstr("method=GET target=/api/v1/devices"));
  EXPECT_THAT(log, Not(HasSubstr("tls_connection_accepted")));  // the control listener, not TLS

  // Dropping the 5 characters of "https" and putting capitals in front names the same address, yet
  // it is refused: the authorized URL is compared with regard to case.
  const Reply other_case = invoke("receiver_devices", {{"baseUrl", "HTTPS" + receiver_url.substr(5)}});
  EXPECT_EQ(other_case.status, 422);
  EXPECT_EQ(other_case.body, R"("desktop UI is authorized with a different receiver URL")");

  // Besides its own port and the receiver's, the host must listen on exactly one more, the control
  // listener.
  const auto control_ports = other_host_ports(port_of(receiver_url));
  ASSERT_EQ(control_ports.size(), 1u) << testing::run_command("ss -ltnpH");
  const std::string control_url = fmt::format("http://127.0.0.1:{}", control_ports[0]);
  const Reply probe = invoke("receiver_probe", {{"baseUrl", control_url}});
  EXPECT_EQ(probe.status, 200);
  // This reply is compared as text with receiver_url first, so unlike the device list its keys are
  // not in byte order. The doubled braces are fmt's way of writing a single one.
  EXPECT_EQ(probe.body, fmt::format(R"({{"receiver_url":"{}","status":"ok","service":"corvanta-native-receiver"}})",
                                    control_url));

  const json status = json::parse(invoke("desktop_status", json::object()).body);
  EXPECT_EQ(status["receiver_state"], "ok: corvanta-native-receiver");
  EXPECT_EQ(status["cache_state"], "live");
  // The listener behind the proxy variables must have had no connection, although the host was
  // started with those variables set.
  EXPECT_EQ(proxy_.connections(), 0);
}

// Once a space's session is gone, some other process may take its port. The client must then fail
// without sending anything that carries its token there.
TEST_F(DesktopClientDevHostTest, AStoppedSpaceReceiversPortHearsNoToken) {
  const std::string receiver_url = start_and_authorize();
  ASSERT_THAT(receiver_url, ::testing::StartsWith("https://127.0.0.1:87"));
  // The session has to be removed first, because the impostor below binds the very port the
  // receiver held.
  ASSERT_EQ(invoke("remove_backup_space_receiver_session", {{"spaceId", "s1"}}).status, 200);

  ScriptedHttpServer impostor(ScriptedHttpServer::json_reply("200 OK", R"({"status":"ok","service":"x"})"),
                              port_of(receiver_url));
  // If the port were still taken, the impostor would hear nothing and the checks below would prove
  // nothing.
  ASSERT_TRUE(impostor.listening());
  const Reply devices = invoke("receiver_devices", {{"baseUrl", receiver_url}});
  EXPECT_EQ(devices.status, 422);
  // The failure is the missing control listener, so the command gives up before it turns to the
  // public port.
  EXPECT_EQ(devices.body, "\"receiver request failed: no local control listener for " + receiver_url + "\"");
  const json status = json::parse(invoke("desktop_status", json::object()).body);
  EXPECT_THAT(status["receiver_state"].get<std::string>(),
              ::testing::StartsWith("Receiver unavailable: receiver request failed: "));
  // Checked after both the device request and the status request, either of which could have
  // reached the impostor.
  EXPECT_THAT(impostor.received(), Not(HasSubstr("Authorization")));
  EXPECT_THAT(impostor.received(), Not(HasSubstr("cvt_")));
  EXPECT_EQ(proxy_.connections(), 0);
}

// A found video of the space played through the host's own origin: the command
// answers "{origin}/asset/{encoded path}", and that URL serves exactly that file.
TEST_F(DesktopClientDevHostTest, VideoPreviewThroughTheAssetRoute) {
  // 4096 bytes that run through a to z, so a range served from a wrong offset would in most cases
  // differ from the expected piece.
  std::string clip;
  for (int i = 0; i < 4096; ++i) clip += static_cast<char>('a' + i % 26);
  // Both clips are written before the receiver starts, because discovery looks for files at that
  // point.
  testing::write_file(space() / "Clip 1.MP4", clip);
  testing::write_file(space() / "Clip 2.MP4", "another clip");
  const std::string receiver_url = start_and_authorize();
  ASSERT_THAT(receiver_url, ::testing::StartsWith("https://127.0.0.1:87"));

  // Media discovery files them at the receiver's start.
  std::string resource_id;
  // Discovery runs beside the requests, so the list is polled up to 200 times with 50 ms between
  // tries, some 10 seconds of waiting at most.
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
  // The URL carries the resolved path, so links in the temporary directory's path have to be
  // resolved here as well.
  const std::string path = fs::canonical(space() / "Clip 1.MP4").string();
  std::string encoded;
  // Rebuilds the expected encoding independently: letters, digits and a few marks stay, other
  // bytes become %XX. "Clip 1.MP4" becomes "Clip%201.MP4", and slashes become %2F so that the path
  // is one URL segment. The unsigned type keeps bytes above 127 valid for isalnum.
  for (const unsigned char c : path) {
    encoded += std::isalnum(c) || std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos
                   ? std::string(1, static_cast<char>(c))
                   : fmt::format("%{:02X}", c);
  }
  const std::string asset_url = url_ + "/asset/" + encoded;
  EXPECT_EQ(json::parse(source.body), asset_url);

  std::string content_range;
  const Reply first = get(asset_url, "0-99", &content_range);
  // Both ends of a range are inclusive, so 0-99 is 100 bytes and the reply is a 206 with the full
  // size after the slash.
  EXPECT_EQ(first.status, 206);
  EXPECT_EQ(first.body, clip.substr(0, 100));
  EXPECT_EQ(content_range, "bytes 0-99/4096");
  const Reply whole = get(asset_url, "");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, clip);
  // Another file of the library under the same URL form was never allowed.
  const std::string other = asset_url.substr(0, asset_url.size() - std::string_view("1.MP4").size()) + "2.MP4";
  // The file exists and its name is encoded in the same way, so the 404 comes from the route's own
  // permission and not from a missing file.
  EXPECT_EQ(get(other, "").status, 404);
}


// The library commands against the space's real receiver over found files (three
// photos and a video that media discovery files at start): each reply is the
// receiver's JSON, compact with keys in byte order, and the page limits, cursor
// paging, audits and discovery go through the commands' rules.
TEST_F(DesktopClientDevHostTest, LibraryCommandsOverFoundFiles) {
  // The four files have to be in place before the receiver starts, as discovery files them then.
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) testing::write_file(space() / name, std::string("photo ") + name);
  testing::write_file(space() / "clip.mov", "a short clip");
  const std::string receiver_url = start_and_authorize();
  ASSERT_THAT(receiver_url, ::testing::StartsWith("https://127.0.0.1:87"));
  // Takes the payload by value, because it adds the base URL to it. The parse does not throw, so a
  // reply that is not JSON fails the checks here with its text shown.
  auto call = [&](const std::string& name, json payload) {
    payload["baseUrl"] = receiver_url;
    const Reply reply = invoke(name, payload);
    const json parsed = json::parse(reply.body, nullptr, false);
    EXPECT_EQ(reply.status, 200) << name << ": " << reply.body;
    EXPECT_EQ(reply.body, parsed.dump()) << name;  // compact, keys in byte order
    return parsed;
  };
  // Waits until all four files are filed, at most 200 rounds of 50 ms. The check after the loop
  // turns a timeout into a failure.
  for (int i = 0; i < 200 && call("receiver_library_summary", json::object()).value("total_resources", 0) < 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(call("receiver_library_summary", json::object())["total_resources"], 4);

  // Pairs of requested and echoed limit: 0 is raised to 1, 500 is cut to 200, and a missing limit
  // becomes 50.
  const std::pair<json, int> limits[] = {{0, 1}, {500, 200}, {nullptr, 50}};
  for (const auto& [limit, echoed] : limits) {
    json payload = json::object();
    // Null stands for leaving the key out, not for sending a null.
    if (!limit.is_null()) payload["limit"] = limit;
    EXPECT_EQ(call("receiver_library_resources", payload)["limit"], echoed) << limit;
  }
  const json videos = call("receiver_library_resources", {{"resourceKind", "video"}});
  ASSERT_EQ(videos["resources"].size(), 1u) << videos.dump();
  EXPECT_EQ(videos["resources"][0]["filename"], "clip.mov");

  // Four files at two per page give two pages. The cursor is handed back as received and its
  // content is not examined.
  const json first = call("receiver_library_resources", {{"limit", 2}});
  ASSERT_TRUE(first["next_cursor"].is_string()) << first.dump();
  const json second = call("receiver_library_resources", {{"limit", 2}, {"cursor", first["next_cursor"]}});
  std::set<std::string> ids;
  std::string photo_id;
  for (const json* page : {&first, &second}) {
    for (const json& row : (*page)["resources"]) {
      // insert() reports whether the id was new, so a row served on both pages fails here; the
      // size check below catches a row served on neither.
      EXPECT_TRUE(ids.insert(row["resource_id"].get<std::string>()).second) << "repeated " << row.dump();
      if (row["filename"] == "a.jpg") photo_id = row["resource_id"];
    }
  }
  EXPECT_EQ(ids.size(), 4u);
  ASSERT_FALSE(photo_id.empty());

  // The found photo was not sent by a phone, so its audit is asked for under this upload id
  // instead of one from a manifest.
  const json audit = {{"uploadId", "legacy-import"}, {"resourceId", photo_id}};
  EXPECT_EQ(call("receiver_resource_audit", audit)["cleanup_safe"], true);
  {
    // Opening for both reading and writing keeps the existing content, where writing alone would
    // empty the file. The block closes the stream, so the byte is on disk before the next audit.
    std::fstream file(space() / "a.jpg", std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(0);
    file.put('P');  // one byte changed, the size kept
  }
  // The size is unchanged, so this result can only come from reading the content.
  EXPECT_EQ(call("receiver_resource_audit", audit)["cleanup_safe"], false);

  json page = call("receiver_library_audit", {{"limit", 3}});
  // Later pages name this id so that they continue the same audit.
  const json audit_id = page["audit_id"];
  int pages = 1;
  // The bound on pages ends the loop even if has_more stayed true. Four resources at three per
  // page take two pages.
  while (page["has_more"] == true && pages < 10) {
    page = call("receiver_library_audit", {{"auditId", audit_id}, {"limit", 3}, {"offset", page["next_offset"]}});
    ++pages;
  }
  EXPECT_EQ(pages, 2);
  EXPECT_EQ(page["total"], 4);
  // Cancelling an audit that has already run to its end is still answered with its id.
  EXPECT_EQ(call("receiver_library_audit", {{"auditId", audit_id}, {"cancel", true}})["audit_id"], audit_id);

  // The device filter: over 200 characters is refused before any request; "all"
  // and a blank send none.
  auto cleanup_requests = [&] {
    // Reads the requests from the receiver's log, which shows what the command really sent.
    // Counting the start lines alone gives one entry per request.
    std::vector<std::string> targets;
    std::istringstream lines(receiver_log());
    for (std::string line; std::getline(lines, line);) {
      if (line.find("] http_request_start ") == std::string::npos) continue;
      const auto at = line.find("target=/api/v1/cleanup-events");
      // "target=" has 7 characters; the target runs from there to the next space.
      if (at != std::string::npos) targets.push_back(line.substr(at + 7, line.find(' ', at) - at - 7));
    }
    return targets;
  };
  // 200 letters of two bytes each make 400 bytes. That this is accepted while 201 ASCII letters
  // are refused shows that the limit counts characters, not bytes.
  std::string two_byte_letters;
  for (int i = 0; i < 200; ++i) two_byte_letters += "\xC3\xA9";
  const Reply refused = invoke("receiver_cleanup_events", {{"baseUrl", receiver_url}, {"deviceId", std::string(201, 'd')}});
  EXPECT_EQ(refused.status, 422);
  // Must come before the accepted calls below, which add to the same log.
  EXPECT_TRUE(cleanup_requests().empty());
  for (const std::string device : {"all", "  ", two_byte_letters.c_str()}) {
    EXPECT_EQ(call("receiver_cleanup_events", {{"deviceId", device}})["total"], 0);
  }
  const auto sent = cleanup_requests();
  // One request per accepted call. The refused one left none.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], "/api/v1/cleanup-events?limit=50&offset=0");
  EXPECT_EQ(sent[1], sent[0]);
  // The third filter is sent percent-encoded from its UTF-8 bytes, after the same default limit
  // and offset as the others.
  EXPECT_THAT(sent[2], ::testing::StartsWith(sent[0] + "&device_id=%C3%A9%C3%A9"));

  EXPECT_TRUE(call("receiver_library_discovery_refresh", json::object()).is_object());
  EXPECT_TRUE(call("receiver_library_discovery_cancel", json::object()).is_object());
  EXPECT_EQ(proxy_.connections(), 0);
}


// One resource of the phone's manifest: its file made beforehand.
struct PhoneFile {
  // Also the key of the maps that hold the content and size of the file.
  std::string resource_id;
  std::string resource_type;
  std::string filename;
  std::string media_type;
  std::string captured_at;
  fs::path file;
};

// A phone played by the test: paired through the invitation the host's commands
// open, it backs up three photos and a video and leaves a second video half sent.
// The host's commands then read that library (summary and its cache, filters and
// sorts, thumbnails, the video through the asset route, audits, cleanup events),
// and revoking the phone makes its token worthless and drops its open upload.
TEST_F(DesktopClientDevHostTest, APairedPhonesBackupThroughTheHostsCommands) {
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

  // The invitation, its metadata, and a phone that pins the served key and pairs.
  EXPECT_EQ(e2e::curl_reply("GET", receiver_url + "/api/v1/pairing", "").body.value("discovery_mode", ""), "hidden");
  // Activating the invitation switches the public pairing answer from "hidden" to "invitation",
  // which the checks on both sides of this call show.
  const Reply invited = invoke("set_backup_space_pairing_invitation", {{"spaceId", "s1"}, {"active", true}});
  ASSERT_EQ(invited.status, 200) << invited.body;
  const json invitation = json::parse(invited.body);
  EXPECT_EQ(invitation["base_url"], receiver_url);
  EXPECT_EQ(invitation["backup_space_id"], "s1");
  EXPECT_EQ(e2e::curl_reply("GET", receiver_url + "/api/v1/pairing", "").body.value("discovery_mode", ""),
            "invitation");
  const Reply described = invoke("receiver_pairing_metadata", {{"baseUrl", receiver_url}});
  ASSERT_EQ(described.status, 200) << described.body;
  const json metadata = json::parse(described.body);
  // The code is reached by two commands, which must agree before the phone uses it.
  EXPECT_EQ(metadata["pairing_code"], invitation["pairing_code"]);
  // The key hash in the metadata is compared with the key that the port serves, as a phone that
  // pins it would do.
  EXPECT_EQ(metadata["tls_public_key_sha256"], e2e::served_tls_fingerprint(port_of(receiver_url)));
  const e2e::CurlReply paired = e2e::curl_reply(
      "POST", receiver_url + "/api/v1/pair", "",
      json{{"client_device_id", "phone-1"}, {"client_device_name", "Test Phone"},
           {"pairing_code", metadata.value("pairing_code", "")}}
          .dump());
  ASSERT_EQ(paired.status, 200) << paired.body.dump();
  const std::string phone = paired.body.value("auth_token", "");

  // Three photos and a video, each sent whole and finished; then a second video
  // of which half is sent.
  const fs::path made = dir_.path() / "phone";
  fs::create_directories(made);
  // The capture times rise with the position, so the default listing, newest capture first, is
  // this list reversed.
  const std::vector<PhoneFile> files = {
      {"photo-1", "photo", "IMG_0001.JPG", "image/jpeg", "2024-05-01T10:00:00Z", made / "1.jpg"},
      {"photo-2", "photo", "IMG_0002.JPG", "image/jpeg", "2024-05-02T10:00:00Z", made / "2.jpg"},
      {"photo-3", "photo", "IMG_0003.JPG", "image/jpeg", "2024-05-03T10:00:00Z", made / "3.jpg"},
      {"video-1", "video", "IMG_0004.MP4", "video/mp4", "2024-05-04T10:00:00Z", made / "4.mp4"},
      {"video-2", "video", "IMG_0005.MP4", "video/mp4", "2024-05-05T10:00:00Z", made / "5.mp4"},
  };
  // The shapes are chosen for the thumbnail checks: a large wide photo, a smaller wide one and a
  // tall one.
  corvanta::testing::write_test_jpeg(files[0].file, 2000, 1000);
  corvanta::testing::write_test_jpeg(files[1].file, 640, 480);
  corvanta::testing::write_test_jpeg(files[2].file, 480, 640);
  ASSERT_TRUE(corvanta::testing::write_test_mp4(files[3].file, 320, 240));
  ASSERT_TRUE(corvanta::testing::write_test_mp4(files[4].file, 640, 480));
  // Content and sizes are kept from the start, because later steps change a filed copy and compare
  // others with what was sent.
  std::map<std::string, std::string> bytes;
  std::map<std::string, std::uint64_t> sizes;
  for (const PhoneFile& f : files) {
    bytes[f.resource_id] = testing::read_file(f.file);
    sizes[f.resource_id] = bytes[f.resource_id].size();
  }
  // Opens an upload for the given files and returns its id. Each file becomes an asset of its own,
  // named "asset-" plus the resource id.
  auto manifest = [&](std::span<const PhoneFile> resources) {
    json entries = json::array();
    for (const PhoneFile& f : resources) {
      entries.push_back({{"resource_id", f.resource_id}, {"asset_id", "asset-" + f.resource_id},
                         {"resource_type", f.resource_type}, {"filename", f.filename},
                         {"media_type", f.media_type}, {"size", sizes[f.resource_id]},
                         {"sha256", testing::run_command("sha256sum '" + f.file.string() + "'").substr(0, 64)},
                         {"captured_at", f.captured_at}});
    }
    const e2e::CurlReply created = e2e::curl_reply("POST", receiver_url + "/api/v1/manifest", phone,
                                                   json{{"device_id", "phone-1"}, {"resources", entries}}.dump());
    EXPECT_EQ(created.status, 200) << created.body.dump();
    return created.body.value("upload_id", "");
  };
  auto resource_url = [&](const std::string& upload, const std::string& id, std::string_view tail) {
    return fmt::format("{}/api/v1/uploads/{}/resources/{}/{}", receiver_url, upload, id, tail);
  };
  // The first four files form one upload that is finished. The fifth gets an upload of its own, so
  // that it can stay open.
  const std::string backed_up = manifest(std::span(files).first(4));
  for (const PhoneFile& f : std::span(files).first(4)) {
    // A whole file goes in a single chunk at offset 0, and the finish call then has to find it
    // verified.
    EXPECT_EQ(e2e::curl_put_file(resource_url(backed_up, f.resource_id, "chunk?offset=0"), phone, f.file).status, 200);
    const e2e::CurlReply finished = e2e::curl_reply("POST", resource_url(backed_up, f.resource_id, "finish"), phone);
    EXPECT_EQ(finished.body.value("status", ""), "verified") << finished.body.dump();
  }
  const std::string open_upload = manifest(std::span(files).last(1));
  // Half of the video is sent and no finish follows, which leaves the resource in the state
  // "uploading".
  testing::write_file(made / "half", bytes["video-2"].substr(0, sizes["video-2"] / 2));
  EXPECT_EQ(e2e::curl_put_file(resource_url(open_upload, "video-2", "chunk?offset=0"), phone, made / "half").status,
            200);

  // The phone deletes photo-1 from itself after the backup.
  const e2e::CurlReply reported = e2e::curl_reply(
      "POST", receiver_url + "/api/v1/cleanup-events", phone,
      json{{"upload_id", backed_up}, {"asset_id", "asset-photo-1"}, {"resource_ids", {"photo-1"}}}.dump());
  // The reply is kept, because its event is later compared with the one in the listing.
  ASSERT_EQ(reported.status, 200) << reported.body.dump();

  const json summary = call("receiver_library_summary", json::object());
  std::uint64_t verified_bytes = 0;
  // Sums the finished files alone; the bytes of the half-sent video must not be counted as
  // verified.
  for (const PhoneFile& f : std::span(files).first(4)) verified_bytes += sizes[f.resource_id];
  EXPECT_EQ(summary["total_resources"], 5) << summary.dump();
  EXPECT_EQ(summary["verified_resources"], 4);
  EXPECT_EQ(summary["verified_bytes"], verified_bytes);
  // The media counts cover the half-sent video too, hence 2 videos although one is verified.
  EXPECT_EQ(summary["media_counts"], (json{{"other", 0}, {"photo", 3}, {"video", 2}}));
  EXPECT_EQ(summary["resource_counts"], (json{{"uploading", 1}, {"verified", 4}}));
  // The 4 present are the three verified files still on the phone and the half-sent video; photo-1
  // is the removed one.
  EXPECT_EQ(summary["device_presence_counts"], (json{{"present", 4}, {"removed", 1}, {"unknown", 0}}));
  EXPECT_EQ(summary["device_count"], 1);
  // Four verified less the one deleted from the phone.
  EXPECT_EQ(summary["verified_on_device_resources"], 3);
  // Read after the summary call and compared with its figures. The paired device count leaves out
  // the desktop's own session.
  const json cache = json::parse(testing::read_file(space().parent_path() / "settings" / "desktop-status-cache.json"));
  EXPECT_EQ(cache["receiver_state"], "Pair in Settings");
  EXPECT_EQ(cache["receiver_url"], receiver_url);
  EXPECT_EQ(cache["verified_resources"], 4);
  EXPECT_EQ(cache["verified_bytes"], verified_bytes);
  EXPECT_EQ(cache["paired_devices"], 1);

  // Every filter and sort: the ids in the order the receiver lists them.
  auto ids = [&](const json& filter) {
    // Leaves the limit out, so the default page has to hold all five resources; it holds 50.
    const json page = call("receiver_library_resources", filter);
    std::vector<std::string> listed;
    for (const json& row : page["resources"]) listed.push_back(row["resource_id"]);
    return listed;
  };
  using Ids = std::vector<std::string>;
  Ids by_size = {"photo-1", "photo-2", "photo-3", "video-1", "video-2"};
  // The encoded sizes are not known in advance, so the expected order, largest first, is computed
  // from the files.
  std::ranges::sort(by_size, [&](const std::string& a, const std::string& b) { return sizes[a] > sizes[b]; });
  // The "removed" and "computer_only" filters both pick photo-1. The query in small letters finds
  // IMG_0002.JPG, so the search ignores case, and an unknown device gives an empty list instead of
  // an error.
  const std::pair<json, Ids> listings[] = {
      {json::object(), {"video-2", "video-1", "photo-3", "photo-2", "photo-1"}},
      {{{"sort", "size"}}, by_size},
      {{{"status", "verified"}}, {"video-1", "photo-3", "photo-2", "photo-1"}},
      {{{"status", "uploading"}}, {"video-2"}},
      {{{"resourceKind", "photo"}}, {"photo-3", "photo-2", "photo-1"}},
      {{{"resourceKind", "video"}, {"sort", "size"}}, sizes["video-2"] > sizes["video-1"] ? Ids{"video-2", "video-1"}
                                                                                        : Ids{"video-1", "video-2"}},
      {{{"devicePresence", "removed"}}, {"photo-1"}},
      {{{"devicePresence", "present"}}, {"video-2", "video-1", "photo-3", "photo-2"}},
      {{{"devicePresence", "computer_only"}}, {"photo-1"}},
      {{{"deviceId", "phone-1"}, {"resourceKind", "photo"}}, {"photo-3", "photo-2", "photo-1"}},
      {{{"deviceId", "phone-9"}}, {}},
      {{{"query", "img_0002"}}, {"photo-2"}},
  };
  for (const auto& [filter, expected] : listings) EXPECT_EQ(ids(filter), expected) << filter.dump();
  // Latest change first, whatever the change was (a chunk, a finish, the cleanup report).
  const json received = call("receiver_library_resources", {{"sort", "received"}})["resources"];
  ASSERT_EQ(received.size(), 5u);
  for (std::size_t i = 1; i < received.size(); ++i) {
    // The times are compared as text, and equal ones are allowed since two changes may share a
    // timestamp.
    EXPECT_GE(received[i - 1]["updated_at"].get<std::string>(), received[i]["updated_at"].get<std::string>());
  }

  // Thumbnails of the uploaded photos (and the video's frame) from their filed paths.
  std::map<std::string, json> rows;
  // Limited to verified resources, since the steps below need the path under which a finished file
  // was stored.
  const json verified = call("receiver_library_resources", {{"status", "verified"}});
  for (const json& row : verified["resources"]) {
    rows[row["resource_id"]] = row;
  }
  // Returns the pixel size of the thumbnail, read from the returned data URL. A reason in the
  // reply means that no picture was made, so it must be null or absent.
  auto thumbnail = [&](const std::string& id, bool expanded) {
    const Reply reply = invoke("receiver_resource_thumbnail",
                               {{"resourceId", id}, {"finalPath", rows[id]["final_path"]},
                                {"mediaType", rows[id]["media_type"]}, {"expanded", expanded}});
    EXPECT_EQ(reply.status, 200) << reply.body;
    const json record = json::parse(reply.body, nullptr, false);
    EXPECT_EQ(record.value("reason", json()), nullptr) << reply.body;
    const auto facts = corvanta::testing::read_jpeg_data_url_facts(record.value("data_url", ""));
    return std::pair(facts.width, facts.height);
  };
  // The longer side is brought to 320 and the other follows: 2000 x 1000 becomes 320 x 160.
  EXPECT_EQ(thumbnail("photo-1", false), std::pair(320, 160));
  // Expanded, the longer side may reach 1600, so the same photo becomes 1600 x 800.
  EXPECT_EQ(thumbnail("photo-1", true), std::pair(1600, 800));
  EXPECT_EQ(thumbnail("photo-2", false), std::pair(320, 240));
  EXPECT_EQ(thumbnail("photo-3", false), std::pair(240, 320));
  // The clip is 320 x 240, and asking for the expanded size does not enlarge it.
  EXPECT_EQ(thumbnail("video-1", true), std::pair(320, 240));

  // The verified video plays through the host's asset route; the half-sent one does not.
  const Reply source = invoke("receiver_video_preview_source", {{"baseUrl", receiver_url}, {"resourceId", "video-1"}});
  ASSERT_EQ(source.status, 200) << source.body;
  const std::string asset_url = json::parse(source.body);
  EXPECT_THAT(asset_url, ::testing::StartsWith(url_ + "/asset/"));
  // The filed copy is compared with the sent bytes first, so that a later mismatch points at the
  // route and not at the upload.
  EXPECT_EQ(testing::read_file(rows["video-1"]["final_path"].get<std::string>()), bytes["video-1"]);
  std::string content_range;
  const Reply head = get(asset_url, "0-99", &content_range);
  EXPECT_EQ(head.status, 206);
  EXPECT_EQ(head.body, bytes["video-1"].substr(0, 100));
  EXPECT_EQ(content_range, fmt::format("bytes 0-99/{}", sizes["video-1"]));
  EXPECT_EQ(get(asset_url, "").body, bytes["video-1"]);
  // The half-sent video and an id that does not exist get the same refusal.
  for (const char* id : {"video-2", "video-9"}) {
    const Reply refused = invoke("receiver_video_preview_source", {{"baseUrl", receiver_url}, {"resourceId", id}});
    EXPECT_EQ(refused.status, 422);
    EXPECT_EQ(refused.body, R"("verified video is unavailable")") << id;
  }

  // The audit of a backed-up photo, before and after one byte of its file changed.
  const json audit = {{"uploadId", backed_up}, {"resourceId", "photo-3"}};
  EXPECT_EQ(call("receiver_resource_audit", audit)["cleanup_safe"], true);
  {
    // Overwrites the byte at offset 100 of the filed copy in place, so the file keeps its length.
    // Closing the stream at the end of the block puts the change on disk before the audit.
    std::fstream file(rows["photo-3"]["final_path"].get<std::string>(), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(100);
    file.put('X');
  }
  const json failed = call("receiver_resource_audit", audit);
  EXPECT_EQ(failed["cleanup_safe"], false) << failed.dump();
  // The failed audit also changes the resource's stored status, which the listings at the end rely
  // on.
  EXPECT_EQ(failed["status"], "failed");

  // The phone's cleanup event under each device filter.
  for (const auto& [device, total] : std::vector<std::pair<std::string, int>>{{"phone-1", 1}, {"all", 1}, {"phone-9", 0}}) {
    // "all" must give the same total as the phone's own id, and an unknown device must give none.
    const json events = call("receiver_cleanup_events", {{"deviceId", device}});
    EXPECT_EQ(events["total"], total) << device << ": " << events.dump();
    if (total == 1) {
      // The listed event must equal the one the phone was given when it reported.
      EXPECT_EQ(events["events"][0], reported.body["event"]);
    }
  }

  // Revoked, the phone's token is refused; its filed media stay, its open upload goes.
  auto paired_phones = [&] {
    // Leaves out the desktop's own session, which is listed among the devices as "desktop-ui".
    std::vector<std::string> listed;
    const json devices = call("receiver_devices", json::object());
    for (const json& device : devices["devices"]) {
      if (device["client_device_id"] != "desktop-ui") listed.push_back(device["client_device_id"]);
    }
    return listed;
  };
  EXPECT_EQ(paired_phones(), Ids{"phone-1"});
  // Everything after this line depends on the revocation. The phone's token is tried once for
  // reading and once for continuing its open upload.
  EXPECT_EQ(call("receiver_revoke_device", {{"clientDeviceId", "phone-1"}}),
            (json{{"client_device_id", "phone-1"}, {"revoked", true}}));
  const e2e::CurlReply after = e2e::curl_reply("GET", receiver_url + "/api/v1/devices", phone);
  EXPECT_EQ(after.status, 401);
  EXPECT_EQ(e2e::curl_put_file(resource_url(open_upload, "video-2", "chunk?offset=0"), phone, made / "half").status,
            401);
  // The half-sent video is no longer listed, so revoking discarded the unfinished upload along
  // with the token.
  EXPECT_EQ(ids({{"status", "uploading"}}), Ids{});
  // photo-3 is missing here because its audit failed, not because of the revocation; it is found
  // under "failed" below.
  EXPECT_EQ(ids({{"status", "verified"}}), (Ids{"video-1", "photo-2", "photo-1"}));
  EXPECT_EQ(ids({{"status", "failed"}}), Ids{"photo-3"});
  EXPECT_EQ(paired_phones(), Ids{});
  EXPECT_EQ(proxy_.connections(), 0);
}

}  // namespace
}  // namespace corvanta::e2e
