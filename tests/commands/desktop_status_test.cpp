// desktop_status in-process with the fake clock: one row per case, each with the
// reply and the cache file's bytes afterwards. The receiver is a scripted
// listener reached through the alias map.
#include "commands/desktop_status.h"

#include <sys/mount.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/receiver_url_aliases.h"
#include "platform/env.h"
#include "support/fake_clock.h"
#include "support/mount_namespace.h"
#include "support/scoped_env_var.h"
#include "support/scripted_http_server.h"
#include "support/temp_dir.h"

namespace corvanta::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::StartsWith;
using testing::ScriptedHttpServer;

// The address the desktop is paired with and shows in its replies. Nothing has to listen there,
// because the alias registered by the fixture leads requests to the scripted listener.
constexpr std::string_view kPublicUrl = "https://192.168.77.9:8765";
// Start of the fake clock in Unix seconds. The cache stores it as text, so "cached_at" can be
// compared exactly.
constexpr std::int64_t kT = 1767000000;
// The status and service of this reply are joined into the receiver state "ok:
// corvanta-native-receiver" that the tests expect.
constexpr std::string_view kHealth = R"({"status":"ok","service":"corvanta-native-receiver"})";

// Gives each test an empty home, a fixed clock and a listener that already answers the health
// request. There is no settings file and no pairing at first; a test adds these with
// confirm_folder, write_cache, pair and summary, and then reads the result with status_json.
class DesktopStatusTest : public ::testing::Test {
 protected:
  DesktopStatusTest()
      : home_("HOME", (dir_.path() / "home").c_str()),
        config_("XDG_CONFIG_HOME", (dir_.path() / "home" / ".config").c_str()),
        clock_(testing::unix_time(kT)),
        scoped_clock_(clock_) {
    fs::create_directories(dir_.path() / "home");
    fs::create_directories(space());
    receiver_.reply_to("GET /health ", ScriptedHttpServer::json_reply("200 OK", kHealth));
    // The alias map is shared by the whole process and outlives the fixture, so this entry has to
    // be taken out again.
    desktop::receiver_url_aliases().register_alias(kPublicUrl, receiver_.url());
  }
  // The destructor body runs before the members are destroyed, so the listener can still give the
  // URL that was registered.
  ~DesktopStatusTest() override { desktop::unregister_receiver_url_alias(kPublicUrl, receiver_.url()); }

  fs::path settings_dir() const { return dir_.path() / "home" / "Pictures" / "Corvanta Library" / "settings"; }
  fs::path cache_file() const { return settings_dir() / "desktop-status-cache.json"; }
  fs::path space() const { return dir_.path() / "space"; }
  // Writes a settings file with one space. Its folder then becomes the backup_root of the replies,
  // unless a summary or a cache supplies another.
  void confirm_folder() {
    fs::create_directories(settings_dir());
    testing::write_file(settings_dir() / "desktop-settings.json",
                        json{{"backup_spaces", {{{"id", "s1"}, {"name", "S"}, {"path", space().string()}}}}}.dump());
  }
  void write_cache(std::string_view text) {
    fs::create_directories(settings_dir());
    testing::write_file(cache_file(), text);
  }
  // The marker "(none)" keeps a missing file apart from an empty one.
  std::string cache_bytes() const { return fs::exists(cache_file()) ? testing::read_file(cache_file()) : "(none)"; }
  // A URL without a token counts as unpaired but is still shown. The lock is released when this
  // helper returns, so it is not held when status_json reads the session.
  void pair(std::optional<std::string> url, std::optional<std::string> token) {
    auto fields = session_.fields.lock();
    (*fields)->receiver_url = std::move(url);
    (*fields)->desktop_token = std::move(token);
  }
  void summary(std::string_view body, std::string_view status = "200 OK") {
    receiver_.reply_to("GET /api/v1/library/summary ", ScriptedHttpServer::json_reply(status, body));
  }
  std::string status_json() { return serialize_desktop_status(desktop_status(session_)); }

  // The reply for a paired, live desktop with these figures.
  std::string live(std::string_view root, std::string_view state, std::string_view figures) const {
    // Doubled braces stand for single ones in the output. The figures are inserted as a ready
    // piece of JSON with four fields, and the URL is the public one even though the listener
    // answered.
    return fmt::format(R"({{"desktop_name":"Corvanta Desktop","backup_root":"{}","receiver_state":"{}",)"
                       R"("receiver_url":"{}","pairing_code":"",{},"cache_state":"live","cached_at":null}})",
                       root, state, kPublicUrl, figures);
  }

  // The order of these members matters: the variables need the directory, and the scoped clock
  // needs the clock it is given. They are destroyed in reverse, so nothing outlives what it refers
  // to.
  testing::TempDir dir_;
  testing::ScopedEnvVar home_;
  testing::ScopedEnvVar config_;
  testing::FakeClockEnv clock_;
  platform::ScopedEnv scoped_clock_;
  ScriptedHttpServer receiver_{""};
  desktop::ReceiverSession session_;
};

// The four figures of a reply without usable data. It is a view of a whole literal and so ends in
// a null character, which the rows below rely on when they use data().
constexpr std::string_view kZero = R"("verified_resources":0,"verified_bytes":0,"paired_devices":0,"last_upload_at":null)";

TEST_F(DesktopStatusTest, WithoutConfirmedFolderOrToken) {
  const std::string library = (dir_.path() / "home" / "Pictures" / "Corvanta Library").string();
  EXPECT_EQ(status_json(),
            fmt::format(R"({{"desktop_name":"Corvanta Desktop","backup_root":"{}","receiver_state":"Choose backup directory",)"
                        R"("receiver_url":"https://127.0.0.1:8765","pairing_code":"",{},"cache_state":"live","cached_at":null}})",
                        library, kZero));
  // Without a folder or a token the reply is made without contacting the receiver.
  EXPECT_EQ(receiver_.connections(), 0);

  confirm_folder();
  const auto unpaired = [&](std::string_view url) {
    return fmt::format(R"({{"desktop_name":"Corvanta Desktop","backup_root":"{}","receiver_state":"Pair in Settings",)"
                       R"("receiver_url":"{}","pairing_code":"",{},"cache_state":"live","cached_at":null}})",
                       space().string(), url, kZero);
  };
  EXPECT_EQ(status_json(), unpaired("https://127.0.0.1:8765"));
  pair(std::string(kPublicUrl), std::nullopt);
  EXPECT_EQ(status_json(), unpaired(kPublicUrl));

  const std::string cached = R"({"desktop_name":"Studio","backup_root":"/old","receiver_state":"ok: svc",)"
                             R"("receiver_url":"https://10.0.0.2:8766","verified_resources":4,"verified_bytes":5,)"
                             R"("paired_devices":1,"last_upload_at":"2026-01-01T00:00:00Z","cached_at":"1700000000"})";
  // A usable cache supplies the name, folder, URL and figures even where the session and settings
  // differ. Only the receiver state is replaced, because the stored "ok: svc" does not hold for an
  // unpaired desktop.
  const std::string shown = R"({"desktop_name":"Studio","backup_root":"/old","receiver_state":"Pair in Settings",)"
                            R"("receiver_url":"https://10.0.0.2:8766","pairing_code":"","verified_resources":4,)"
                            R"("verified_bytes":5,"paired_devices":1,"last_upload_at":"2026-01-01T00:00:00Z",)"
                            R"("cache_state":"cached","cached_at":"1700000000"})";
  struct Row {
    std::string cache;
    std::string reply;
  };
  std::string without_upload = cached;
  // The 40 characters are the key with its quotes, the colon, the quoted time and the comma: 16 +
  // 1 + 22 + 1.
  without_upload.replace(without_upload.find(R"("last_upload_at")"), 40, "");
  // A missing last_upload_at is allowed and becomes null. A negative count, a missing cached_at, a
  // repeated desktop_name or a text cut off after 40 characters makes the whole cache unusable,
  // and the reply falls back to zero figures and the session's URL.
  const Row rows[] = {
      {cached, shown},
      {without_upload, std::string(shown).replace(shown.find(R"("2026-01-01T00:00:00Z")"), 22, "null")},
      {std::string(cached).replace(cached.find(":4,"), 3, ":-1,"), unpaired(kPublicUrl)},
      {std::string(cached).replace(cached.find(R"(,"cached_at":"1700000000")"), 25, ""), unpaired(kPublicUrl)},
      {R"({"desktop_name":"A",)" + cached.substr(1), unpaired(kPublicUrl)},
      {cached.substr(0, 40), unpaired(kPublicUrl)},
  };
  for (const Row& row : rows) {
    write_cache(row.cache);
    EXPECT_EQ(status_json(), row.reply) << row.cache;
    // An unusable cache file is neither repaired nor deleted by reading it.
    EXPECT_EQ(cache_bytes(), row.cache);
  }
  EXPECT_EQ(receiver_.connections(), 0);
}

TEST_F(DesktopStatusTest, FailedRequestsLeaveTheCacheAlone) {
  confirm_folder();
  write_cache("{}");
  // Stopped: the alias is gone and nothing listens at the public address.
  const std::string stopped_url = "http://127.0.0.1:" + std::to_string(ScriptedHttpServer("").port());
  pair(stopped_url, "cvt_t");
  EXPECT_THAT(json::parse(status_json())["receiver_state"].get<std::string>(),
              StartsWith("Receiver unavailable: receiver request failed: "));

  pair(std::string(kPublicUrl), "cvt_t");
  summary(R"({"error":"unauthorized"})", "401 Unauthorized");
  // The health request succeeds here and only the summary is refused. The error text names the
  // listener's own address, while receiver_url keeps the public one.
  EXPECT_EQ(status_json(), live(space().string(),
                                "Library summary unavailable: receiver request failed: " + receiver_.url() +
                                    "/api/v1/library/summary: status code 401",
                                kZero));
  EXPECT_EQ(cache_bytes(), "{}");
}

TEST_F(DesktopStatusTest, FiguresAndTheCacheOfALiveRefresh) {
  confirm_folder();
  pair(std::string(kPublicUrl), "cvt_t");
  struct Row {
    std::string summary;
    std::string root;
    std::string figures;
  };
  const std::string root = space().string();
  // Texts are trimmed, and a blank or missing root falls back to the confirmed folder. Counts must
  // be whole numbers in range, otherwise each becomes 0 on its own: 5000000000 is too large for
  // the 32-bit verified_resources but fits verified_bytes, and 4294967296 is one too many for
  // device_count. Numbers such as 3.0 and 3e2, negative ones and quoted ones also give 0. Both
  // maximum values pass unchanged, and an array in place of an object gives no figures at all.
  const Row rows[] = {
      {R"({"backup_root":" /r ","verified_resources":3,"verified_bytes":1234,"device_count":2,"latest_upload_at":" 2026-02-03T04:05:06Z "})",
       "/r", R"("verified_resources":3,"verified_bytes":1234,"paired_devices":2,"last_upload_at":"2026-02-03T04:05:06Z")"},
      {R"({"verified_resources":5000000000,"verified_bytes":5000000000,"device_count":4294967296})", root,
       R"("verified_resources":0,"verified_bytes":5000000000,"paired_devices":0,"last_upload_at":null)"},
      {R"({"backup_root":"  ","verified_resources":3.0,"verified_bytes":3e2,"device_count":-3,"latest_upload_at":" "})",
       root, kZero.data()},
      {R"({"verified_resources":4294967295,"verified_bytes":18446744073709551615,"device_count":"2"})", root,
       R"("verified_resources":4294967295,"verified_bytes":18446744073709551615,"paired_devices":0,"last_upload_at":null)"},
      {R"({"verified_bytes":18446744073709551616,"verified_resources":12.5})", root, kZero.data()},
      {R"([1,2])", root, kZero.data()},
  };
  for (const Row& row : rows) {
    summary(row.summary);
    EXPECT_EQ(status_json(), live(row.root, "ok: corvanta-native-receiver", row.figures)) << row.summary;
    // Even a summary without usable figures is a successful refresh, so each row must leave a
    // readable cache stamped with the fake time.
    auto cache = read_desktop_status_cache();
    ASSERT_TRUE(cache) << cache_bytes();
    EXPECT_EQ(cache->cached_at, std::to_string(kT));
    EXPECT_EQ(cache->backup_root, row.root);
  }
  // The loop ended with the array row, so the first row is run again to put known figures into the
  // file before its bytes are compared.
  summary(rows[0].summary);
  (void)status_json();
  EXPECT_EQ(cache_bytes(), fmt::format("{{\n"
                                       "  \"desktop_name\": \"Corvanta Desktop\",\n"
                                       "  \"backup_root\": \"/r\",\n"
                                       "  \"receiver_state\": \"ok: corvanta-native-receiver\",\n"
                                       "  \"receiver_url\": \"{}\",\n"
                                       "  \"verified_resources\": 3,\n"
                                       "  \"verified_bytes\": 1234,\n"
                                       "  \"paired_devices\": 2,\n"
                                       "  \"last_upload_at\": \"2026-02-03T04:05:06Z\",\n"
                                       "  \"cached_at\": \"{}\"\n"
                                       "}}",
                                       kPublicUrl, kT));

  // An hour later, unpaired: the cached figures with their time stamp.
  clock_.advance(std::chrono::hours(1));
  pair(std::string(kPublicUrl), std::nullopt);
  const json later = json::parse(status_json());
  EXPECT_EQ(later["cache_state"], "cached");
  // The stamp is still the time of the refresh, 1767000000, and not the present 1767003600:
  // showing a cache does not renew it.
  EXPECT_EQ(later["cached_at"], std::to_string(kT));
  EXPECT_EQ(later["receiver_state"], "Pair in Settings");
  EXPECT_EQ(later["verified_bytes"], 1234);
}

TEST_F(DesktopStatusTest, AReadOnlySettingsFolderChangesNothingInTheReply) {
  confirm_folder();
  pair(std::string(kPublicUrl), "cvt_t");
  summary(R"({"verified_resources":3})");
  const std::string expected = live(space().string(), "ok: corvanta-native-receiver",
                                    R"("verified_resources":3,"verified_bytes":0,"paired_devices":0,"last_upload_at":null)");
  const fs::path folder = settings_dir();
  auto report = testing::run_in_private_mount_namespace([&]() -> std::string {
    // Two calls are needed because Linux ignores the read-only flag when a bind mount is first
    // made. The folder is bound onto itself and that mount is then made read-only, which refuses
    // writes even to root.
    if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      return "mount failed";
    }
    return status_json() + "|" + cache_bytes();
  });
  // Only a missing namespace skips the test. A mount that fails inside it returns its own text and
  // fails the comparison below.
  if (!report) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(*report, expected + "|(none)");
}

}  // namespace
}  // namespace corvanta::commands
