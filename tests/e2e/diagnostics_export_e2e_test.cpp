// The diagnostics export against the real corvanta-receiver tool (a paired phone
// with a verified photo, the Desktop session over the control listener) and
// against a scripted control listener for the health and request failures.
#include <filesystem>
#include <cctype>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/receiver_url_aliases.h"
#include "diagnostics/diagnostics_export.h"
#include "e2e/e2e_client.h"
#include "e2e/receiver_process.h"
#include "native_receiver/state/backup_layout.h"
#include "support/expected_matchers.h"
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

// Exports diagnostics into a temporary backup folder and reads the resulting JSON back to see what
// it reveals. The base fixture writes the settings, fills a desktop session and registers an alias
// from the receiver's public address to its control address; each export then goes through that
// session and alias. One group of tests runs against a real receiver process holding one photo,
// the other against a scripted server that can fail on demand. The session and alias must be in
// place before an export is requested.
constexpr std::string_view kVendorId = "8F14E45F-CEA1-4D2B-9A6E-55AA01234567";

// The json type keeps object keys sorted, so the result is always ascending and tells which keys
// exist, not how the file ordered them; expect_canonical checks that.
std::vector<std::string> keys_of(const json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// Any other character resets the run: "ab12-f" gives 4, then 0 at the dash, then 1, and the answer
// is 4.
std::size_t longest_hex_run(const std::string& text) {
  std::size_t longest = 0;
  std::size_t run = 0;
  for (const char c : text) {
    // The cast is needed because isxdigit is undefined for negative values, which a plain char may
    // hold for bytes outside ASCII.
    run = std::isxdigit(static_cast<unsigned char>(c)) ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

// The text as written from an ordered document: objects in ascending key order
// at every depth, indented by two, no final line feed.
void expect_canonical(const std::string& text) {
  // Parsing sorts the keys again, so text that had them in another order, or with other spacing,
  // differs from the new dump.
  const json parsed = json::parse(text);
  EXPECT_EQ(text, parsed.dump(2));
  EXPECT_FALSE(text.ends_with('\n'));
}

// Gives each test its own home, settings and backup folder, and an empty desktop session that
// authorize fills.
class DiagnosticsExportEndToEndTest : public ::testing::Test {
 protected:
  // The environment is set by the initializers before the body writes the settings, and both lead
  // to the same temporary home.
  DiagnosticsExportEndToEndTest()
      : data_home_("XDG_DATA_HOME", (dir_.path() / "data").c_str()),
        home_("HOME", (dir_.path() / "home").c_str()),
        config_("XDG_CONFIG_HOME", (dir_.path() / "home" / ".config").c_str()) {
    fs::create_directories(root());
    write_settings(root());
  }
  // The alias table is shared by the whole process, so an entry left behind would reach later
  // tests. With authorize never called, control_url_ is empty and there is nothing to take out.
  ~DiagnosticsExportEndToEndTest() override {
    if (!control_url_.empty()) desktop::unregister_receiver_url_alias(receiver_url_, control_url_);
  }

  fs::path root() const { return dir_.path() / "space"; }
  // Replaces the whole settings file. Only the space's path follows the argument; backup_root
  // stays at root(), so a test can make the two differ.
  void write_settings(const fs::path& space) {
    const fs::path settings = dir_.path() / "home" / "Pictures" / "Corvanta Library" / "settings";
    fs::create_directories(settings);
    // The additional braces around the space make a list with one object in it, not an object.
    testing::write_file(settings / "desktop-settings.json",
                        json{{"backup_root", root().string()},
                             {"backup_root_confirmed", true},
                             {"backup_spaces", {{{"id", "s1"}, {"name", "S"}, {"path", space.string()}}}}}
                            .dump());
  }
  fs::path diagnostics_dir() const { return root() / "diagnostics"; }

  // The Desktop session and the alias as the receiver sessions set them up.
  void authorize(const std::string& receiver_url, const std::string& control_url, const std::string& token) {
    // Both addresses are remembered because the destructor needs the same pair to remove the
    // alias.
    receiver_url_ = receiver_url;
    control_url_ = control_url;
    desktop::receiver_url_aliases().register_alias(receiver_url, control_url);
    // The session's fields are changed under its lock, which is held until the function returns.
    auto fields = session_.fields.lock();
    (*fields)->receiver_url = receiver_url;
    (*fields)->desktop_token = token;
  }

  // Uses ASSERT, which leaves only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
  // stop the test too.
  void start_tool() {
    port_ = free_local_port();
    const fs::path token_file = dir_.path() / "desktop.token";
    tool_ = std::make_unique<ReceiverProcess>(
        std::vector<std::string>{"--root", root().string(), "--port", std::to_string(port_), "--url",
                                 tool_url(), "--token-file", token_file.string()},
        dir_.path() / "stderr.txt");
    // The line is needed twice: its arrival means the token file can be read, and it holds the
    // control address for the alias.
    auto line = tool_->read_line();
    ASSERT_TRUE(line) << testing::read_file(dir_.path() / "stderr.txt");
    desktop_token_ = testing::read_file(token_file);
    authorize(tool_url(), json::parse(*line).at("control_url"), desktop_token_);
  }
  std::string tool_url() const { return fmt::format("https://127.0.0.1:{}", port_); }

  // Pairs a phone that names itself and sends one verified photo; its token.
  std::string back_up_one_photo() {
    const std::string code = curl_json("GET", tool_url() + "/api/v1/pairing", desktop_token_)["pairing_code"];
    // The name and vendor identifier are planted on purpose: they are personal values that the
    // export is later searched for.
    json paired = curl_json("POST", tool_url() + "/api/v1/pair", "",
                            json{{"client_device_id", "phone-abcdefgh-1"},
                                 {"client_device_name", "Annika Berg iPhone"},
                                 {"pairing_code", code},
                                 {"device_info",
                                  {{"display_name", "Annika Berg iPhone"},
                                   {"user_assigned_name", "Annika Berg iPhone"},
                                   {"vendor_identifier", kVendorId},
                                   {"model", "iPhone"},
                                   {"system_name", "iOS"},
                                   {"system_version", "17.4"}}}}
                                .dump());
    const std::string token = paired.value("auth_token", "");
    EXPECT_FALSE(token.empty()) << paired.dump();
    const fs::path photo = dir_.path() / "IMG_0001.HEIC";
    testing::write_file(photo, "heic bytes of a photo");
    // sha256sum prints the hash first and the file name after it, so the first 64 characters are
    // the hash alone.
    const std::string sha = testing::run_command(fmt::format("sha256sum '{}'", photo.string())).substr(0, 64);
    // The size must match the 21 bytes written above, and the hash their contents, or the finish
    // step would not report the photo as verified.
    json upload = curl_json("POST", tool_url() + "/api/v1/manifest", token,
                            json{{"device_id", "phone-abcdefgh-1"},
                                 {"resources",
                                  {{{"resource_id", "resource-0001-heic"}, {"asset_id", "asset-0001-library"},
                                    {"resource_type", "photo"}, {"filename", "IMG_0001.HEIC"},
                                    {"media_type", "image/heic"}, {"size", 21}, {"sha256", sha},
                                    {"captured_at", "2024-05-17T10:00:00Z"}}}}}
                                .dump());
    const std::string base = tool_url() + "/api/v1/uploads/" + upload.value("upload_id", "") + "/resources/";
    testing::run_command(fmt::format(
        "curl -k -s -m 30 -X PUT -H 'Authorization: Bearer {}' -H 'Content-Type: application/octet-stream' "
        "--data-binary '@{}' '{}resource-0001-heic/chunk?offset=0'",
        token, photo.string(), base));
    // Checked here so that later expectations about counts and bytes rest on a photo that was
    // really stored.
    EXPECT_THAT(curl_json("POST", base + "resource-0001-heic/finish", token).dump(), HasSubstr("\"verified\""));
    return token;
  }

  // Declared first because the environment variables take their paths from it; it is therefore
  // also destroyed last.
  testing::TempDir dir_;
  testing::ScopedEnvVar data_home_;
  testing::ScopedEnvVar home_;
  testing::ScopedEnvVar config_;
  std::uint16_t port_ = 0;
  std::unique_ptr<ReceiverProcess> tool_;
  std::string desktop_token_;
  std::string receiver_url_;
  std::string control_url_;
  desktop::ReceiverSession session_;
};

TEST_F(DiagnosticsExportEndToEndTest, TheFileHoldsOnlyRedactedRecordsInKeyOrder) {
  ASSERT_NO_FATAL_FAILURE(start_tool());
  const std::string phone_token = back_up_one_photo();

  // The address is given with a closing slash, and the document must show it without one.
  auto result = diagnostics::receiver_export_diagnostics({.base_url = tool_url() + "/"}, session_);
  ASSERT_OK(result);
  EXPECT_EQ(result->path, (diagnostics_dir() / ("corvanta-diagnostics-" + result->generated_at + ".json")).string());
  EXPECT_EQ(result->resource_count, 1u);
  // Compares the serialized text itself, so the order of the three members is fixed as well as
  // their values.
  EXPECT_EQ(diagnostics::serialize_diagnostics_export_result(*result),
            fmt::format(R"({{"path":"{}","generated_at":"{}","resource_count":1}})", result->path,
                        result->generated_at));

  const std::string text = testing::read_file(result->path);
  expect_canonical(text);
  const json document = json::parse(text);
  EXPECT_EQ(keys_of(document), (std::vector<std::string>{"devices", "filters", "generated_at", "health", "privacy",
                                                         "receiver_url", "resources", "schema", "summary"}));
  EXPECT_EQ(document["schema"], "corvanta-desktop-diagnostics-v2-redacted");
  EXPECT_EQ(document["generated_at"], result->generated_at);
  EXPECT_EQ(document["receiver_url"], tool_url());
  EXPECT_EQ(document["health"], (json{{"service", "corvanta-native-receiver"}, {"status", "ok"}}));
  // An empty request shows the defaults: limit 50, offset 0, and null for each filter that was not
  // set.
  EXPECT_EQ(document["filters"],
            (json{{"device_id", nullptr}, {"limit", 50}, {"offset", 0}, {"query", nullptr}, {"status", nullptr}}));
  EXPECT_EQ(keys_of(document["privacy"]), (std::vector<std::string>{"excluded", "mode"}));
  EXPECT_EQ(document["privacy"]["mode"], "shareable_redacted");
  EXPECT_EQ(document["privacy"]["excluded"].size(), 10u);
  EXPECT_EQ(keys_of(document["summary"]),
            (std::vector<std::string>{"backup_root", "device_count", "latest_upload_at", "media_counts",
                                      "resource_counts", "total_bytes", "total_resources", "verified_bytes",
                                      "verified_resources"}));
  EXPECT_EQ(document["summary"]["backup_root"], "redacted path");

  const json& devices = document["devices"]["devices"];
  ASSERT_FALSE(devices.empty());
  // The device list may hold other entries than the phone, so the loop looks for it and the flag
  // proves it was found.
  bool phone_seen = false;
  for (const json& device : devices) {
    // Counting members catches an additional field that the export might copy from the device
    // list.
    EXPECT_EQ(device.size(), 11u) << device.dump();
    // Long ids keep their first and last four characters: phone-abcdefgh-1 becomes phon...gh-1.
    if (device["client_device_id"] == "phon...gh-1") {
      phone_seen = true;
      EXPECT_EQ(device["client_device_name"], "redacted device name");
      // The same shortening applies to the vendor identifier, while the system version below stays
      // readable.
      EXPECT_EQ(device["device_info"]["vendor_identifier"], "8F14...4567");
      EXPECT_EQ(device["device_info"]["display_name"], "redacted device name");
      EXPECT_EQ(device["device_info"]["system_version"], "17.4");
      // Copied as the device list gives it (this receiver lists it per device).
      EXPECT_EQ(device["verified_bytes"], 21);
      EXPECT_EQ(device["verified_resource_count"], 1);
    }
  }
  EXPECT_TRUE(phone_seen) << devices.dump();
  const json& resources = document["resources"];
  EXPECT_EQ(keys_of(resources), (std::vector<std::string>{"limit", "offset", "resources", "total"}));
  ASSERT_EQ(resources["resources"].size(), 1u);
  const json& resource = resources["resources"][0];
  // The count works as for devices: a field added to the resource record has to be noticed here.
  EXPECT_EQ(resource.size(), 19u) << resource.dump();
  // The extension survives redaction, in the name and in the path, so the file type can still be
  // seen.
  EXPECT_EQ(resource["filename"], "redacted.HEIC");
  EXPECT_EQ(resource["final_path"], "redacted path.HEIC");
  EXPECT_EQ(resource["status"], "verified");
  EXPECT_EQ(resource["resource_id"], "reso...heic");

  // Searches the whole text, so a value would be found in whatever field it slipped into. The list
  // covers names, paths, ids and both tokens.
  for (const std::string& secret : {std::string("Annika"), std::string("IMG_0001"), dir_.path().string(),
                                    std::string(kVendorId), phone_token, desktop_token_,
                                    std::string("phone-abcdefgh-1"), std::string("asset-0001-library")}) {
    EXPECT_THAT(text, Not(HasSubstr(secret)));
  }
  // A SHA-256 hash is 64 hexadecimal digits long, so a longest run below 64 means that no full
  // hash was written.
  EXPECT_LT(longest_hex_run(text), 64u);
  // The path returned to the caller is the real one; redaction applies only to what the file
  // contains.
  EXPECT_THAT(result->path, HasSubstr(root().string()));
}

TEST_F(DiagnosticsExportEndToEndTest, FiltersShowTheSettledPageAndMaskedValues) {
  ASSERT_NO_FATAL_FAILURE(start_tool());
  struct Case {
    diagnostics::DiagnosticsExportRequest request;
    json filters;
  };
  const std::string url = tool_url();
  // Each case pairs a request with the filters the file must show. Limits are held between 1 and
  // 200: 0 becomes 1, 500 becomes 200, and an unset one is 50. A 15-character device id is
  // shortened to devi...efgh, the three-character abc becomes id:3, and an empty one becomes
  // empty. A query is masked whenever it is set, even to an empty string; only an unset one is
  // null. Presence, kind and sort order do not appear.
  const std::vector<Case> cases = {
      {{.base_url = url, .filter = {.status = "verified", .limit = 0, .offset = 7000}},
       {{"device_id", nullptr}, {"limit", 1}, {"offset", 7000}, {"query", nullptr}, {"status", "verified"}}},
      {{.base_url = url,
        .filter = {.device_presence = "present", .resource_kind = "photo", .sort = "size",
                   .device_id = "device-abcdefgh", .query = "birthday party", .limit = 500}},
       {{"device_id", "devi...efgh"}, {"limit", 200}, {"offset", 0}, {"query", "redacted search query"},
        {"status", nullptr}}},
      {{.base_url = url, .filter = {.device_id = "abc", .query = ""}},
       {{"device_id", "id:3"}, {"limit", 50}, {"offset", 0}, {"query", "redacted search query"}, {"status", nullptr}}},
      {{.base_url = url, .filter = {.device_id = ""}},
       {{"device_id", "empty"}, {"limit", 50}, {"offset", 0}, {"query", nullptr}, {"status", nullptr}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filters.dump());
    // File names carry the generation time, so exports within one second can share a name; each
    // file is read before the next case runs.
    auto result = diagnostics::receiver_export_diagnostics(c.request, session_);
    ASSERT_OK(result);
    const json document = json::parse(testing::read_file(result->path));
    EXPECT_EQ(document["filters"], c.filters);
    EXPECT_THAT(testing::read_file(result->path), Not(HasSubstr("birthday")));
  }
  // The receiver's log shows the requests it really got: the limits were settled before sending
  // and not only in the written filters.
  const std::string log = testing::read_file(native_receiver::state::receiver_log_path(root()));
  EXPECT_THAT(log, HasSubstr("/api/v1/library/resources?limit=1&offset=7000&status=verified"));
  EXPECT_THAT(log, HasSubstr("limit=200&offset=0"));
}

// Replaces the receiver with canned replies, so that a test can make one request fail while the
// others succeed.
class ScriptedControlTest : public DiagnosticsExportEndToEndTest {
 protected:
  // A raw string, so the doubled backslashes reach the JSON parser and stand for one each. The
  // summary has an unknown member and lacks most known ones, to show how the export treats both.
  static constexpr std::string_view kSummary = R"({"backup_root":"D:\\Photos\\Backups","device_count":1,"extra":1})";
  static constexpr std::string_view kResources = R"({"limit":50,"offset":0,"total":0,"resources":[]})";

  // The reply given to the constructor serves requests without one of their own, which here covers
  // the device list.
  ScriptedControlTest() : control_(testing::ScriptedHttpServer::json_reply("200 OK", R"({"devices":[]})")) {
    // The status code and the body disagree on purpose: the export has to go by the 503 and not by
    // the "ok".
    control_.reply_to("GET /health", testing::ScriptedHttpServer::json_reply("503 Service Unavailable",
                                                                             R"({"status":"ok"})"));
    control_.reply_to("GET /api/v1/library/summary", testing::ScriptedHttpServer::json_reply("200 OK", kSummary));
    control_.reply_to("GET /api/v1/library/resources",
                      testing::ScriptedHttpServer::json_reply("200 OK", kResources));
    // The export is asked for the public address, and the alias leads its requests to the scripted
    // server.
    authorize("https://192.168.77.20:8765", control_.url(), "desktop-token-0123456789");
  }

  testing::ScriptedHttpServer control_;
};

TEST_F(ScriptedControlTest, AFailingHealthCheckStillGivesAFile) {
  auto result = diagnostics::receiver_export_diagnostics({.base_url = "https://192.168.77.20:8765"}, session_);
  ASSERT_OK(result);
  const std::string text = testing::read_file(result->path);
  expect_canonical(text);
  const json document = json::parse(text);
  // The failed check is recorded inside the document, and the rest of the export goes on.
  EXPECT_EQ(document["health"], (json{{"error", "receiver health check failed"}}));
  EXPECT_EQ(document["summary"]["backup_root"], "redacted path");
  // A known member missing from the reply is written as null, while the unknown one is left out.
  EXPECT_TRUE(document["summary"]["media_counts"].is_null());
  EXPECT_FALSE(document["summary"].contains("extra"));
  EXPECT_EQ(document["receiver_url"], "https://192.168.77.20:8765");
  EXPECT_EQ(result->resource_count, 0u);
  EXPECT_THAT(control_.received(), HasSubstr("GET /health"));
}

TEST_F(ScriptedControlTest, AFailingDeviceRequestWritesNothing) {
  // Overrides only the device list; the other replies from the constructor stay in force.
  control_.reply_to("GET /api/v1/devices", testing::ScriptedHttpServer::json_reply("500 Internal Server Error", "{}"));
  auto result = diagnostics::receiver_export_diagnostics({.base_url = "https://192.168.77.20:8765"}, session_);
  EXPECT_THAT(result, IsErrorWith(::testing::StartsWith("receiver request failed: ")));
  // Not even the folder exists, so the failed request ended the export before anything was created
  // on disk.
  EXPECT_FALSE(fs::exists(diagnostics_dir()));
}

TEST_F(ScriptedControlTest, AnUnavailableBackupFolderIsNeverWritten) {
  // This folder is never created, while backup_root still names one that exists; the export must
  // fail and not fall back to that one.
  write_settings(dir_.path() / "unplugged");
  auto result = diagnostics::receiver_export_diagnostics({.base_url = "https://192.168.77.20:8765"}, session_);
  EXPECT_THAT(result, IsErrorWith(std::string(native_receiver::state::kBackupFolderUnavailable)));
  EXPECT_FALSE(fs::exists(diagnostics_dir()));
}

TEST_F(ScriptedControlTest, APlantedLinkIsReplacedNotFollowed) {
  // The folder has to be there before the export, since the links are planted in it.
  fs::create_directories(diagnostics_dir());
  const fs::path outside = dir_.path() / "outside.txt";
  testing::write_file(outside, "untouched");
  // Every name the export may take in the next few seconds.
  const std::int64_t now = std::stoll(testing::run_command("date +%s"));
  // The name depends on the second in which the export runs. Five links cover now up to now + 4;
  // with now = 100 they end in 100 to 104.
  for (std::int64_t t = now; t < now + 5; ++t) {
    fs::create_symlink(outside, diagnostics_dir() / fmt::format("corvanta-diagnostics-{}.json", t));
  }
  auto result = diagnostics::receiver_export_diagnostics({.base_url = "https://192.168.77.20:8765"}, session_);
  ASSERT_OK(result);
  // Writing through a link would have changed this file.
  EXPECT_EQ(testing::read_file(outside), "untouched");
  // is_symlink looks at the entry itself and not at its target, so this shows that a regular file
  // took the link's place.
  EXPECT_FALSE(fs::is_symlink(result->path));
  expect_canonical(testing::read_file(result->path));
}

}  // namespace
}  // namespace corvanta::e2e
