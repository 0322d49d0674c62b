// The eight library and device forwarders through the program's command table:
// one row per call with the request that reached the receiver (a scripted
// listener behind the alias map) and the reply; then the summary's side effects.
#include "commands/library_commands.h"

#include <sys/mount.h>

#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/command_table.h"
#include "commands/dispatcher_fixture.h"
#include "commands/desktop_status.h"
#include "desktop/known_library_roots.h"
#include "desktop/receiver_url_aliases.h"
#include "support/mount_namespace.h"
#include "support/scoped_env_var.h"
#include "support/scripted_http_server.h"
#include "support/temp_dir.h"

namespace corvanta::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using corvanta::testing::ScriptedHttpServer;
using testing::DispatcherHarness;

// Nothing listens here for the tests; the fixture maps this address to the scripted listener,
// whose own URL differs.
constexpr std::string_view kPublicUrl = "https://192.168.77.9:8765";
// Keys out of order: the reply comes back with them in byte order.
constexpr std::string_view kReply = R"({"z":1,"a":{"y":[{"c":0,"b":1}],"x":null}})";
// Object keys are sorted at every depth, while array elements keep their order.
constexpr std::string_view kSorted = R"({"a":{"x":null,"y":[{"b":1,"c":0}]},"z":1})";

// Commands run through the real command table, with a session the test shares and a listener that
// records raw request bytes.
class LibraryCommandsTest : public ::testing::Test {
 protected:
  LibraryCommandsTest()
      : home_("HOME", (dir_.path() / "home").c_str()),
        config_("XDG_CONFIG_HOME", (dir_.path() / "home" / ".config").c_str()),
        session_(std::make_shared<desktop::ReceiverSession>()),
        harness_(command_table()) {
    fs::create_directories(dir_.path() / "home");
    // The table's handlers get the session from this registry. The test keeps the same shared_ptr,
    // so it can inspect what a command changed.
    harness_.states().add(kReceiverSessionState, session_);
    desktop::receiver_url_aliases().register_alias(kPublicUrl, receiver_.url());
    // Held until the constructor ends, so URL and token are set under one lock. The token is the
    // one expected in the Authorization header below.
    auto fields = session_->fields.lock();
    (*fields)->receiver_url = std::string(kPublicUrl);
    (*fields)->desktop_token = "cvt_desktop";
  }
  // The alias map outlives the fixture, so a leftover entry would point later tests at a listener
  // that is gone.
  ~LibraryCommandsTest() override { desktop::unregister_receiver_url_alias(kPublicUrl, receiver_.url()); }

  // The bytes that reached the receiver during one call, and the call's reply.
  std::pair<std::string, testing::CallResult> call(std::string_view name, const json& payload) {
    // received() grows over the listener's life; cutting at the old size leaves this call's bytes,
    // or an empty string when nothing was sent.
    const std::size_t before = receiver_.received().size();
    auto reply = harness_.call(name, payload.dump());
    return {receiver_.received().substr(before), reply};
  }

  // Declared first because home_ and config_ are built from its path; it is also destroyed last.
  corvanta::testing::TempDir dir_;
  corvanta::testing::ScopedEnvVar home_;
  corvanta::testing::ScopedEnvVar config_;
  ScriptedHttpServer receiver_{ScriptedHttpServer::json_reply("200 OK", kReply)};
  std::shared_ptr<desktop::ReceiverSession> session_;
  // Declared last so that the dispatcher is destroyed before the session and the listener its
  // commands use.
  DispatcherHarness harness_;
};

TEST_F(LibraryCommandsTest, EachCommandSendsItsOneRequest) {
  const std::string url(kPublicUrl);
  // One above the limit of 200. The other filter has 200 characters in 400 bytes and is accepted,
  // which shows that characters are counted, not bytes.
  const std::string long_filter(201, 'd');
  std::string two_byte_filter, two_byte_encoded;
  for (int i = 0; i < 200; ++i) {
    two_byte_filter += "\xC3\xA9";
    two_byte_encoded += "%C3%A9";
  }
  struct Row {
    std::string command;
    json payload;
    std::string request;  // request line and, for a POST, the body; empty: nothing sent
    std::string reply;    // the reply on success, the failure text otherwise
  };
  // Limits are brought into 1 to 200: 0 becomes 1, 500 becomes 200, and a missing one becomes 50.
  // A negative limit fails before anything is sent. For cleanup events a null, blank or "all"
  // device means no filter. Upload ids are trimmed, but an audit id goes out as given, with ""
  // kept distinct from a missing one, which is sent as null.
  const Row rows[] = {
      {"receiver_library_resources", {{"baseUrl", url}}, "GET /api/v1/library/resources?limit=50&offset=0&sort=date ", std::string(kSorted)},
      {"receiver_library_resources", {{"baseUrl", url}, {"limit", 0}, {"offset", 7}},
       "GET /api/v1/library/resources?limit=1&offset=7&sort=date ", std::string(kSorted)},
      {"receiver_library_resources",
       {{"baseUrl", url}, {"limit", 500}, {"status", "verified"}, {"devicePresence", "removed"},
        {"resourceKind", "video"}, {"sort", "size"}, {"deviceId", "phone 1"}, {"query", "a&b"}, {"cursor", "c1"}},
       "GET /api/v1/library/resources?limit=200&offset=0&status=verified&device_presence=removed&kind=video&"
       "sort=size&device_id=phone%201&query=a%26b&cursor=c1 ",
       std::string(kSorted)},
      {"receiver_library_resources", {{"baseUrl", url}, {"resourceKind", "raw"}}, "",
       "resource kind filter must be photo or video"},
      {"receiver_library_resources", {{"baseUrl", url}, {"limit", -1}}, "", ""},
      {"receiver_cleanup_events", {{"baseUrl", url}, {"deviceId", nullptr}, {"limit", 20}},
       "GET /api/v1/cleanup-events?limit=20&offset=0 ", std::string(kSorted)},
      {"receiver_cleanup_events", {{"baseUrl", url}, {"deviceId", "all"}},
       "GET /api/v1/cleanup-events?limit=50&offset=0 ", std::string(kSorted)},
      {"receiver_cleanup_events", {{"baseUrl", url}, {"deviceId", "  "}, {"offset", 40}},
       "GET /api/v1/cleanup-events?limit=50&offset=40 ", std::string(kSorted)},
      {"receiver_cleanup_events", {{"baseUrl", url}, {"deviceId", two_byte_filter}, {"limit", 999}},
       "GET /api/v1/cleanup-events?limit=200&offset=0&device_id=" + two_byte_encoded + " ", std::string(kSorted)},
      {"receiver_cleanup_events", {{"baseUrl", url}, {"deviceId", long_filter}}, "", "device filter is too long"},
      {"receiver_resource_audit", {{"baseUrl", url}, {"uploadId", " u1 "}, {"resourceId", "r1"}},
       "POST /api/v1/uploads/u1/resources/r1/audit {}", std::string(kSorted)},
      {"receiver_resource_audit", {{"baseUrl", url}, {"uploadId", "u/1"}, {"resourceId", "r/1"}}, "",
       "URL path segment contains unsupported characters"},
      {"receiver_library_audit", {{"baseUrl", url}},
       R"(POST /api/v1/library/audit {"audit_id":null,"cancel":false,"limit":50,"offset":0})", std::string(kSorted)},
      {"receiver_library_audit", {{"baseUrl", url}, {"auditId", ""}, {"cancel", true}, {"limit", 0}, {"offset", 25}},
       R"(POST /api/v1/library/audit {"audit_id":"","cancel":true,"limit":1,"offset":25})", std::string(kSorted)},
      {"receiver_library_audit", {{"baseUrl", url}, {"auditId", " a1 "}, {"limit", 201}},
       R"(POST /api/v1/library/audit {"audit_id":" a1 ","cancel":false,"limit":200,"offset":0})", std::string(kSorted)},
      {"receiver_library_discovery_refresh", {{"baseUrl", url}}, "POST /api/v1/library/discovery/refresh {}",
       std::string(kSorted)},
      {"receiver_library_discovery_cancel", {{"baseUrl", url}}, "POST /api/v1/library/discovery/cancel {}",
       std::string(kSorted)},
      {"receiver_revoke_device", {{"baseUrl", url}, {"clientDeviceId", "phone-1"}}, "DELETE /api/v1/devices/phone-1 ",
       std::string(kSorted)},
      {"receiver_revoke_device", {{"baseUrl", url}, {"clientDeviceId", "../x"}}, "",
       "URL path segment contains unsupported characters"},
      {"receiver_library_discovery_refresh", {{"baseUrl", "ftp://192.168.77.9"}}, "", ""},
      {"receiver_library_summary", {{"baseUrl", "https://192.168.77.10:8765"}}, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command + " " + row.payload.dump());
    auto [sent, reply] = call(row.command, row.payload);
    ASSERT_TRUE(reply.handled);
    // An empty request means the command must fail before reaching the listener. Where the reply
    // is empty too, only the failure counts and its text is left open.
    if (row.request.empty()) {
      EXPECT_EQ(sent, "");
      EXPECT_FALSE(reply.ok);
      if (!row.reply.empty()) {
        EXPECT_EQ(reply.text, row.reply);
      }
      continue;
    }
    // Cuts after the second space: "POST /api/v1/library/discovery/refresh {}" gives the method
    // and path with the trailing space, and leaves "{}" as the body. Keeping that space stops a
    // longer path or an extra query parameter from matching.
    const std::string line = row.request.substr(0, row.request.find(' ', row.request.find(' ') + 1) + 1);
    EXPECT_EQ(sent.substr(0, line.size()), line);
    // The line breaks on both sides make this match a whole header line, not part of another
    // value.
    EXPECT_NE(sent.find("\r\nAuthorization: Bearer cvt_desktop\r\n"), std::string::npos) << sent;
    if (line.starts_with("POST")) {
      const std::string body = row.request.substr(line.size());
      // Everything after the blank line has to equal the body, so a second request sent after this
      // one would fail here as well.
      EXPECT_EQ(sent.substr(sent.find("\r\n\r\n") + 4), body);
      EXPECT_NE(sent.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << sent;
    }
    EXPECT_TRUE(reply.ok) << reply.text;
    EXPECT_EQ(reply.text, row.reply);
  }
}

TEST_F(LibraryCommandsTest, ReceiverFailuresPassOnWithTheClientsTexts) {
  // Matches by the start of the request, so it covers the device "p" revoked below; other requests
  // still get the default reply.
  receiver_.reply_to("DELETE /api/v1/devices/", ScriptedHttpServer::json_reply("403 Forbidden", R"({"error":"no"})"));
  // A success status with a broken body, so the failure can only come from parsing and not from
  // the status.
  receiver_.reply_to("POST /api/v1/library/audit", ScriptedHttpServer::json_reply("200 OK", "not json"));
  auto revoked = harness_.call("receiver_revoke_device", json{{"baseUrl", kPublicUrl}, {"clientDeviceId", "p"}}.dump());
  EXPECT_FALSE(revoked.ok);
  EXPECT_TRUE(revoked.text.starts_with("receiver request failed: ")) << revoked.text;
  auto audit = harness_.call("receiver_library_audit", json{{"baseUrl", kPublicUrl}}.dump());
  EXPECT_FALSE(audit.ok);
  EXPECT_TRUE(audit.text.starts_with("receiver JSON was invalid: ")) << audit.text;
}

// The reported root is remembered first, then the cache is written; with the
// settings folder read-only the command fails with the writer's text and the
// root stays known.
TEST_F(LibraryCommandsTest, SummaryRemembersTheRootAndRefreshesTheCache) {
  const fs::path library = dir_.path() / "corvantalibrary";
  fs::create_directories(library);
  corvanta::testing::write_file(library / "corvanta_index.sqlite3", "");
  const std::string summary = json{{"backup_root", library.string()}, {"verified_resources", 3},
                                   {"verified_bytes", 4096}, {"device_count", 1},
                                   {"latest_upload_at", "2026-12-01T10:00:00Z"}}.dump();
  receiver_.reply_to("GET /api/v1/library/summary ", ScriptedHttpServer::json_reply("200 OK", summary));
  const fs::path cache_file = desktop_status_cache_path();
  fs::create_directories(cache_file.parent_path());
  // The seeded numbers and root differ from the summary's, so the checks at the end prove a
  // rewrite. The name "Studio" is not in the summary and has to be carried over from this old
  // file.
  corvanta::testing::write_file(
      cache_file, R"({"desktop_name":"Studio","backup_root":"/old","receiver_state":"x","receiver_url":"u",)"
                  R"("verified_resources":0,"verified_bytes":0,"paired_devices":0,"cached_at":"1"})");

  const fs::path folder = cache_file.parent_path();
  // Runs in a forked child, so the read-only mount and the root remembered there do not reach this
  // process; the result comes back only as text.
  auto report = corvanta::testing::run_in_private_mount_namespace([&]() -> std::string {
    // Two steps are needed: the folder must first become a mount point of its own, because Linux
    // ignores the read-only flag on the initial bind and applies it only on the remount.
    if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      return "mount failed";
    }
    // After fork only this thread exists: the command is called directly.
    auto reply = receiver_library_summary(kPublicUrl, *session_);
    return (reply ? "ok " + *reply : "failed " + reply.error()) + "|" +
           (desktop::is_inside_known_library(library, *session_) ? "known" : "unknown");
  });
  // Without a report these checks are skipped, and the rest of the test still runs.
  if (report) {
    EXPECT_TRUE(report->starts_with("failed unable to write desktop status cache: ")) << *report;
    EXPECT_TRUE(report->ends_with("|known")) << *report;
  }

  // The folder is writable here and this session has not yet seen the root, so the command has to
  // do both steps anew.
  auto reply = harness_.call("receiver_library_summary", json{{"baseUrl", kPublicUrl}}.dump());
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(reply.text, json::parse(summary).dump());
  EXPECT_TRUE(desktop::is_inside_known_library(library, *session_));
  auto cache = read_desktop_status_cache();
  ASSERT_TRUE(cache);
  EXPECT_EQ(cache->desktop_name, "Studio");
  EXPECT_EQ(cache->backup_root, library.string());
  // Replaces the seeded "x"; the state text is not part of the receiver's summary.
  EXPECT_EQ(cache->receiver_state, "Pair in Settings");
  EXPECT_EQ(cache->receiver_url, kPublicUrl);
  EXPECT_EQ(cache->verified_resources, 3u);
  EXPECT_EQ(cache->verified_bytes, 4096u);
  // Comes from the summary's device_count, just as last_upload_at below comes from
  // latest_upload_at.
  EXPECT_EQ(cache->paired_devices, 1u);
  EXPECT_EQ(cache->last_upload_at, "2026-12-01T10:00:00Z");
}

}  // namespace
}  // namespace corvanta::commands
