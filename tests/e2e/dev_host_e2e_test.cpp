// The development host as a black box: its access rules, the command bridge over
// HTTP with the dispatcher's exact replies, its one-shot mode, and the download
// page opened through a browser handler of the test's own. Fresh HOME and XDG
// folders in a temporary folder; traffic to 127.0.0.1 only.
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/receiver_process.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace corvanta::e2e {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The status stays 0 when the transfer itself fails, for instance on a refused connection or a
// timeout, so a comparison with a real HTTP code then fails the test. A header that is sent twice
// keeps only its last value.
struct HttpReply {
  long status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // lower-cased names
};

// libcurl may hand over one body in several pieces, so each piece is appended. Returning anything
// other than the number of bytes received would make libcurl abort the transfer.
size_t append_body(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// libcurl calls this once for each header line, including the status line and the blank line at
// the end; those hold no colon and are skipped. The split is at the first colon, so later colons
// stay in the value: "Location: /index.html\r\n" is stored as "location" with the value
// "/index.html".
size_t append_header(char* data, size_t size, size_t count, void* out) {
  std::string line(data, size * count);
  const std::size_t colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    // std::tolower is undefined for negative values, which a plain char can hold, hence the cast
    // to unsigned char first.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    (*static_cast<std::map<std::string, std::string>*>(out))[name] = value;
  }
  // Skipped lines are reported as consumed too, since a smaller number would end the transfer with
  // an error.
  return size * count;
}

// Sends one blocking request on a fresh handle. Redirects are not followed, which is libcurl's
// default, so the tests see a 303 and its Location themselves. A Host entry in the headers
// replaces the one libcurl would derive from the URL; the access rule test relies on this.
HttpReply http(const std::string& method, const std::string& url, const std::vector<std::string>& headers,
               const std::optional<std::string>& body = std::nullopt) {
  HttpReply reply;
  CURL* curl = curl_easy_init();
  curl_slist* list = nullptr;
  for (const auto& header : headers) list = curl_slist_append(list, header.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, append_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
  // libcurl does not copy the data given through CURLOPT_POSTFIELDS, so the body must outlive the
  // transfer; the parameter does. The explicit size lets it hold any bytes, and the cast is needed
  // because the variadic option reads a long.
  if (body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
  }
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  // The list may be freed only after the transfer, because the handle refers to it until then.
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return reply;
}

// A temporary home with XDG folders, and a default https handler that records the
// URL it is given, so that opening the download page starts no real browser.
class DevHostEnvironment {
 public:
  // Changes the environment of the test process itself, so an object of this class has to exist
  // before the host is started. With with_browser false no https handler is registered, and
  // opened_path() is never written.
  explicit DevHostEnvironment(bool with_browser) {
    for (const char* name : {"home", "config", "cache", "data", "share", "runtime"}) {
      std::filesystem::create_directories(dir_ / name);
    }
    // The XDG rules want the runtime folder to be accessible to its owner alone.
    std::filesystem::permissions(dir_ / "runtime", std::filesystem::perms::owner_all);
    setenv("HOME", (dir_ / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    // Points at an empty folder, so that desktop entries installed on the machine are not found
    // through it.
    setenv("XDG_DATA_DIRS", (dir_ / "share").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (dir_ / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir_ / "runtime").c_str(), 1);
    // Without a session bus or a display, opening a URL cannot reach the desktop session of
    // whoever runs the tests.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    if (!with_browser) return;
    const auto script = dir_ / "fake-browser";
    // The script writes to a .tmp file and then renames it within the same folder. The final name
    // therefore appears only with its full content, and opened_url(), which reads as soon as the
    // file exists, cannot get half a URL.
    write_file(script, fmt::format("#!/bin/sh\nprintf '%s' \"$1\" > '{}.tmp' && mv '{}.tmp' '{}'\n",
                                   opened_path().string(), opened_path().string(), opened_path().string()));
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(dir_ / "data/applications");
    // The entry declares the handler and mimeapps.list makes it the default for https. The %u in
    // Exec is replaced by the URL, which reaches the script as $1.
    write_file(dir_ / "data/applications/fake-browser.desktop",
               fmt::format("[Desktop Entry]\nType=Application\nName=Fake Browser\nExec={} %u\n"
                           "MimeType=x-scheme-handler/https;\n",
                           script.string()));
    write_file(dir_ / "config/mimeapps.list",
               "[Default Applications]\nx-scheme-handler/https=fake-browser.desktop\n");
  }

  std::filesystem::path opened_path() const { return dir_ / "opened-url"; }
  const std::filesystem::path& dir() const { return dir_.path(); }

  // The URL the handler was started with, waited for up to 10 s.
  std::optional<std::string> opened_url() const {
    // The handler is a process of its own and may finish after the host has replied, hence the
    // polling: 200 rounds of 50 ms. An empty result compares unequal to any expected URL.
    for (int i = 0; i < 200; ++i) {
      if (std::filesystem::exists(opened_path())) return read_file(opened_path());
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  }

 private:
  TempDir dir_;
};

class DevHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto line = host_.read_line();
    ASSERT_TRUE(line.has_value()) << read_file(environment_.dir() / "stderr");
    auto printed = nlohmann::json::parse(*line);
    url_ = printed.at("url").get<std::string>();
    token_ = printed.at("token").get<std::string>();
    port_ = static_cast<std::uint16_t>(std::stoi(url_.substr(url_.rfind(':') + 1)));
  }

  std::string bearer() const { return "Authorization: Bearer " + token_; }
  // Sends the right token with each call. The name goes into the path as it is, so a caller must
  // percent-encode it, as in "%20desktop_name".
  HttpReply invoke(const std::string& name, const std::string& body,
                   const std::string& type = "Content-Type: application/json") {
    return http("POST", url_ + "/invoke/" + name, {bearer(), type}, body);
  }

  // The order of these two members matters: the environment must be set up before the host starts,
  // and on destruction the host goes first, while its folder still exists.
  DevHostEnvironment environment_{true};
  ReceiverProcess host_{CORVANTA_DEV_HOST_TOOL, {}, environment_.dir() / "stderr"};
  std::string url_;
  std::string token_;
  std::uint16_t port_ = 0;
};

TEST_F(DevHostTest, PrintsALoopbackUrlAndA32ByteToken) {
  EXPECT_TRUE(url_.starts_with("http://127.0.0.1:"));
  // 32 bytes are 256 bits; at 6 bits per character, base64url without padding needs 43 characters.
  EXPECT_EQ(token_.size(), 43u);
  EXPECT_EQ(token_.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  // Bound to 127.0.0.1 only: another loopback address of this machine finds nobody.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in other{};
  other.sin_family = AF_INET;
  other.sin_port = htons(port_);
  other.sin_addr.s_addr = htonl(0x7f000002);
  EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&other), sizeof other), 0);
  ::close(fd);
  EXPECT_EQ(host_.stop(SIGTERM), 0);
}

// A missing or wrong token gives 401, while a right token with a foreign Host or Origin gives 403.
// A command sent with the cookie must also carry the host's own Origin; a GET for an asset needs
// the cookie alone.
TEST_F(DevHostTest, AccessRules) {
  const std::string host_header = fmt::format("Host: localhost:{}", port_);
  const std::string origin = fmt::format("Origin: http://127.0.0.1:{}", port_);
  // The cookie as the login sets it.
  HttpReply login = http("GET", url_ + "/__dev/login?token=" + token_, {});
  ASSERT_EQ(login.status, 303);
  EXPECT_EQ(login.headers["location"], "/index.html");
  EXPECT_EQ(login.headers["set-cookie"],
            "corvanta_dev_token=" + token_ + "; Path=/; HttpOnly; SameSite=Strict");
  const std::string cookie = "Cookie: corvanta_dev_token=" + token_;
  const std::string json = "Content-Type: application/json";

  struct Row {
    std::string what;
    std::string method;
    std::string path;
    std::vector<std::string> headers;
    long status;
  };
  // The wrong tokens are the real one with an x before or after it, so a comparison that accepts a
  // mere prefix or suffix would show up here.
  const Row rows[] = {
      {"no token", "POST", "/invoke/desktop_name", {json}, 401},
      {"no token for an asset", "GET", "/index.html", {}, 401},
      {"wrong bearer token", "POST", "/invoke/desktop_name", {json, "Authorization: Bearer x" + token_}, 401},
      {"wrong login token", "GET", "/__dev/login?token=" + token_ + "x", {}, 401},
      {"bearer token", "POST", "/invoke/desktop_name", {json, bearer()}, 200},
      {"localhost with its port", "POST", "/invoke/desktop_name", {json, bearer(), host_header}, 200},
      {"another host name", "POST", "/invoke/desktop_name",
       {json, bearer(), fmt::format("Host: evil.example:{}", port_)}, 403},
      {"another port", "POST", "/invoke/desktop_name", {json, bearer(), "Host: 127.0.0.1:1"}, 403},
      {"cookie without Origin", "POST", "/invoke/desktop_name", {json, cookie}, 403},
      {"cookie with another Origin", "POST", "/invoke/desktop_name", {json, cookie, "Origin: http://evil.example"}, 403},
      {"cookie with the host's Origin", "POST", "/invoke/desktop_name", {json, cookie, origin}, 200},
      {"cookie for an asset", "GET", "/index.html", {cookie}, 200},
      {"no token for the root", "GET", "/", {}, 401},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::optional<std::string> body;
    if (row.method == "POST") body = "{}";
    EXPECT_EQ(http(row.method, url_ + row.path, row.headers, body).status, row.status);
  }
  // The printed URL opened in a browser: its root leads to the interface.
  for (const std::string root : {"/", "/?from=terminal"}) {
    // The query string must not change where the root leads.
    HttpReply index = http("GET", url_ + root, {cookie});
    EXPECT_EQ(index.status, 303) << root;
    EXPECT_EQ(index.headers["location"], "/index.html") << root;
  }
}

// The refused calls have to come before the successful one, because the file the handler writes
// stays there and would spoil the check that nothing was opened.
TEST_F(DevHostTest, WithoutTheTokenNothingRuns) {
  HttpReply refused = http("POST", url_ + "/invoke/open_corvanta_downloads", {"Content-Type: application/json"}, "{}");
  EXPECT_EQ(refused.status, 401);
  HttpReply not_json = invoke("open_corvanta_downloads", "{not json");
  EXPECT_EQ(not_json.status, 400);
  // Gives a handler that was started by mistake time to write its file; an immediate check could
  // miss it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(std::filesystem::exists(environment_.opened_path()));

  HttpReply opened = invoke("open_corvanta_downloads", "{}");
  EXPECT_EQ(opened.status, 200);
  EXPECT_EQ(opened.body, "null");
  EXPECT_EQ(environment_.opened_url(), "https://corvanta.app/#download");
}

// Replies are compared as exact JSON text, quotes included. A decoded blank stays in the name, so
// "%20desktop_name" yields two spaces after "Command". spaceId is reported first even when
// clientDeviceId is also wrong and stands earlier in the body. Columns count from 1 in the body as
// sent: 15 is the last letter of null, 32 the closing brace after the 2, so changing the spacing
// of a body changes its expected reply.
TEST_F(DevHostTest, EdgeCasesOfTheWiredCommands) {
  const std::string access = "get_backup_directory_access";
  struct Row {
    std::string what;
    std::string name;  // as it goes into the path
    std::string body;
    std::string type;
    long status;
    std::string reply;
  };
  const std::string json = "Content-Type: application/json";
  const std::string bytes = "Content-Type: application/octet-stream";
  const Row rows[] = {
      {"letter case", "Desktop_name", "{}", json, 404, R"("Command Desktop_name not found")"},
      {"leading blank", "%20desktop_name", "{}", json, 404, R"("Command  desktop_name not found")"},
      {"trailing blank", "desktop_name%20", "{}", json, 404, R"("Command desktop_name  not found")"},
      {"percent-decoded name", "desktop%5Fname", "{}", json, 200, R"("Corvanta Desktop")"},
      {"any payload", "desktop_name", R"([1,{"x":null}])", json, 200, R"("Corvanta Desktop")"},
      {"bytes payload without payload arguments", "desktop_name", "\x01\x02", bytes, 200, R"("Corvanta Desktop")"},
      {"bytes payload for a payload argument", access, "{}", bytes, 422,
       R"("invalid args `spaceId` for command `get_backup_directory_access`: command get_backup_directory_access expected a value for key spaceId but the IPC call used a bytes payload")"},
      {"missing clientDeviceId", access, R"({"spaceId":"s"})", json, 422,
       R"("invalid args `clientDeviceId` for command `get_backup_directory_access`: command get_backup_directory_access missing required key clientDeviceId")"},
      {"array payload", access, R"(["s","d"])", json, 422,
       R"("invalid args `spaceId` for command `get_backup_directory_access`: command get_backup_directory_access missing required key spaceId")"},
      {"null for a required text", access, R"({"spaceId":null,"clientDeviceId":"d"})", json, 422,
       R"("invalid args `spaceId` for command `get_backup_directory_access`: invalid type: null, expected a string at line 1 column 15")"},
      {"two wrong arguments", access, R"({"clientDeviceId":1,"spaceId":2})", json, 422,
       R"("invalid args `spaceId` for command `get_backup_directory_access`: invalid type: integer `2`, expected a string at line 1 column 32")"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    HttpReply reply = invoke(row.name, row.body, row.type);
    EXPECT_EQ(reply.status, row.status);
    EXPECT_EQ(reply.body, row.reply);
  }
}

// The exit code is 0 for a result, 1 for a command that ran into an error and 2 for an unknown
// name. In each case the JSON reply goes to stdout with one newline. The payload argument may be
// left out.
TEST(DevHostOneShot, ExitCodesAndReplies) {
  DevHostEnvironment environment(false);
  struct Row {
    std::vector<std::string> arguments;
    int exit_code;
    std::string reply;
  };
  const Row rows[] = {
      {{"--invoke", "desktop_name"}, 0, "\"Corvanta Desktop\"\n"},
      {{"--invoke", "get_backup_directory_access", "{\"spaceId\":\"s\"}"}, 1,
       "\"invalid args `clientDeviceId` for command `get_backup_directory_access`: command "
       "get_backup_directory_access missing required key clientDeviceId\"\n"},
      {{"--invoke", "no_such_command"}, 2, "\"Command no_such_command not found\"\n"},
      // Nothing was checked, so nothing is asked of the update host.
      {{"--invoke", "install_app_update"}, 1, "\"no_pending_update\"\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.arguments[1]);
    // Each row starts a process of its own. Its output is read to the end before wait(), so the
    // comparison covers everything printed and not just the first line.
    ReceiverProcess host(CORVANTA_DEV_HOST_TOOL, row.arguments, environment.dir() / "stderr");
    std::string out;
    while (auto line = host.read_line()) out += *line + "\n";
    EXPECT_EQ(host.wait(), row.exit_code);
    EXPECT_EQ(out, row.reply);
  }
}

TEST(DevHostOneShot, DownloadPageWithoutABrowserFailsWithTheCause) {
  DevHostEnvironment environment(false);
  ReceiverProcess host(CORVANTA_DEV_HOST_TOOL, {"--invoke", "open_corvanta_downloads"}, environment.dir() / "stderr");
  auto line = host.read_line();
  EXPECT_EQ(host.wait(), 1);
  ASSERT_TRUE(line.has_value());
  // The cause after the prefix depends on the machine, so only its presence is checked.
  EXPECT_TRUE(line->starts_with("\"unable to open path: ")) << *line;
  // The compared text is the prefix plus the closing quote, exactly what a reply with an empty
  // cause would be; a longer line means a cause was given.
  EXPECT_GT(line->size(), std::string_view("\"unable to open path: \"").size());
}

}  // namespace
}  // namespace corvanta::e2e
