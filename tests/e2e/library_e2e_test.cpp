// The library pages against the real corvanta-receiver tool: a phone over TLS,
// the Desktop session over the control listener, both through curl.
#include <signal.h>

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/e2e_client.h"
#include "e2e/receiver_process.h"
#include "native_receiver/state/device_token.h"
#include "native_receiver/state/base64url.h"
#include "native_receiver/state/index_store.h"
#include "native_receiver/state/native_receiver_persist.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace corvanta::e2e {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The receiver's index holds only the hash of this token, while the requests send the text itself.
constexpr std::string_view kFixturePhoneToken = "cvt_fixture-phone-token-0123456789abcdefghijkl";

// The length of content decides the place in the size order, and captured_at the place in the date
// order.
struct MediaFile {
  std::string resource_id;
  std::string asset_id;
  std::string content;
  std::string captured_at;
};

// SetUp only picks a port. Each test calls start() itself, so that one of them can first write an
// index for the receiver to load.
class LibraryEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    // Chosen once, because the tool's arguments and every later phone request must agree on it.
    port_ = free_local_port();
    ASSERT_NE(port_, 0);
  }

  std::filesystem::path root() const { return dir_ / "space"; }
  std::string url() const { return fmt::format("https://127.0.0.1:{}", port_); }
  // The query goes into the address as given, so it must already be fit for a URL. Cursors are,
  // since base64url has no character that needs escaping.
  std::string resources_url(std::string_view query = "") const {
    return url() + "/api/v1/library/resources" + (query.empty() ? "" : "?" + std::string(query));
  }

  // Starts the tool and reads its control URL and Desktop token.
  void start() {
    tool_ = std::make_unique<ReceiverProcess>(
        std::vector<std::string>{"--root", root().string(), "--port", std::to_string(port_), "--url", url(),
                                 "--token-file", (dir_ / "desktop.token").string()},
        dir_ / "stderr.txt");
    // The printed line shows that the tool is up, so it is awaited before the token file is read.
    auto line = tool_->read_line();
    ASSERT_TRUE(line) << testing::read_file(dir_ / "stderr.txt");
    control_url_ = json::parse(*line).at("control_url");
    desktop_token_ = testing::read_file(dir_ / "desktop.token");
  }

  // Goes through both sides of pairing. The Desktop token obtains the code, then the phone sends
  // that code without any token and receives its own. The device id matches the one back_up puts
  // in its manifests.
  std::string pair_phone() {
    const std::string code = curl_json("GET", url() + "/api/v1/pairing", desktop_token_)["pairing_code"];
    json paired = curl_json("POST", url() + "/api/v1/pair", "",
                            json{{"client_device_id", "phone-1"},
                                 {"client_device_name", "Test Phone"},
                                 {"pairing_code", code}}
                                .dump());
    EXPECT_TRUE(paired.contains("auth_token")) << paired.dump();
    // Without a token in the reply this returns an empty text, and later requests then carry no
    // Authorization header.
    return paired.value("auth_token", "");
  }

  // One manifest of `files`, each then sent in one chunk and finished when
  // `send`. The manifest reply.
  json back_up(const std::string& token, const std::vector<MediaFile>& files, bool send = true) {
    // Resource ids become part of file names, shell lines and addresses here, so they have to be
    // plain words.
    json resources = json::array();
    for (const MediaFile& f : files) {
      const auto path = dir_ / ("src-" + f.resource_id);
      testing::write_file(path, f.content);
      // The hash is taken from the same file that curl sends later, so manifest and upload agree.
      // The first 64 characters are the digest, the rest is the file name.
      const std::string sha = testing::run_command(fmt::format("sha256sum '{}'", path.string())).substr(0, 64);
      resources.push_back({{"resource_id", f.resource_id}, {"asset_id", f.asset_id},
                           {"resource_type", "photo"}, {"filename", "IMG_" + f.resource_id + ".JPG"},
                           {"media_type", "image/jpeg"}, {"size", f.content.size()},
                           {"sha256", sha}, {"captured_at", f.captured_at}});
    }
    json upload = curl_json("POST", url() + "/api/v1/manifest", token,
                            json{{"device_id", "phone-1"}, {"resources", resources}}.dump());
    EXPECT_TRUE(upload.contains("upload_id")) << upload.dump();
    const std::string base = url() + "/api/v1/uploads/" + upload.value("upload_id", "") + "/resources/";
    for (const MediaFile& f : files) {
      // With send off only the manifest is posted, and the files stay on disk unsent.
      if (!send) break;
      testing::run_command(fmt::format(
          "curl -k -s -m 30 -X PUT -H 'Authorization: Bearer {}' -H 'Content-Type: application/octet-stream' "
          "--data-binary '@{}' '{}{}/chunk?offset=0'",
          token, (dir_ / ("src-" + f.resource_id)).string(), base, f.resource_id));
      // The chunk covers the whole file from offset 0, so finish can check it at once. The quotes
      // in the pattern make it match a complete JSON string, not part of a longer word.
      json finished = curl_json("POST", base + f.resource_id + "/finish", token);
      EXPECT_THAT(finished.dump(), HasSubstr("\"verified\"")) << finished.dump();
    }
    return upload;
  }

  // Keeps the order of the page, which the paging test depends on.
  std::vector<std::string> ids_of(const json& page) {
    std::vector<std::string> ids;
    for (const auto& row : page["resources"]) ids.push_back(row["resource_id"]);
    return ids;
  }

  // Tests read this after stopping the tool, when no more lines can be added.
  std::string receiver_log() const {
    return testing::read_file(root() / ".corvanta" / "logs" / "receiver.log");
  }

  // Declared before tool_ and therefore destroyed after it, so the folder outlives the process
  // object that works in it.
  testing::TempDir dir_;
  std::uint16_t port_ = 0;
  std::unique_ptr<ReceiverProcess> tool_;
  std::string control_url_;
  std::string desktop_token_;
};

TEST_F(LibraryEndToEndTest, PhonePagesFiveUploadsByCursorOverTls) {
  start();
  const std::string token = pair_phone();
  // r1 and r2 share a capture time, so the date alone cannot order them and the cursor needs its
  // further fields. The sizes are 3, 6, 10, 12 and 5 bytes, all different.
  back_up(token, {{"r1", "a1", "one", "2024-05-01T10:00:00Z"},
                  {"r2", "a2", "second", "2024-05-01T10:00:00Z"},
                  {"r3", "a3", "third file", "2024-05-02T10:00:00Z"},
                  {"r4", "a4", "fourth file!", "2024-05-03T10:00:00Z"},
                  {"r5", "a5", "fifth", "2024-04-01T10:00:00Z"}});

  const json everything = curl_json("GET", resources_url(), token);
  // The unpaged reply is the yardstick: paging has to reproduce this order, whichever way it runs.
  const std::vector<std::string> date_order = ids_of(everything);
  ASSERT_EQ(date_order.size(), 5u) << everything.dump();

  std::vector<std::string> visited;
  std::string query = "limit=2";
  int pages = 0;
  // The bound ends the loop if a cursor never advances. Five rows at two a page give 2, 2 and 1,
  // and the fourth request is empty and breaks before the counter moves, leaving pages at 3.
  for (; pages < 10; ++pages) {
    const json page = curl_json("GET", resources_url(query), token);
    EXPECT_EQ(page["total"], 5) << page.dump();
    if (page["resources"].empty()) {
      EXPECT_TRUE(page["next_cursor"].is_null());
      break;
    }
    for (const auto& id : ids_of(page)) visited.push_back(id);
    const json& last = page["resources"].back();
    // Even the short third page must carry a cursor, since turning null into a string would throw.
    // Only the empty page ends the chain.
    const std::string cursor = page["next_cursor"];
    // The cursor is readable JSON in base64url with its keys in a fixed order. It names the sort
    // and the last row's values, so the next page continues after that row and not at a counted
    // position.
    EXPECT_EQ(native_receiver::state::decode_base64url(cursor),
              fmt::format(R"({{"sort":"date","primary":"{}","secondary":"{}","resource_id":"{}"}})",
                          last["captured_at"].get<std::string>(), last["updated_at"].get<std::string>(),
                          last["resource_id"].get<std::string>()));
    query = "limit=2&cursor=" + cursor;
  }
  EXPECT_EQ(pages, 3);
  // Equality with the full list rules out repeated rows, lost rows and a changed order at the page
  // borders.
  EXPECT_EQ(visited, date_order);

  // A size cursor without its sort is ignored: the date order from the offset.
  const std::string size_cursor = curl_json("GET", resources_url("sort=size&limit=2"), token)["next_cursor"];
  // Offset 1 with limit 2 gives the second and third rows by date, as if no cursor had been sent.
  EXPECT_EQ(ids_of(curl_json("GET", resources_url("limit=2&offset=1&cursor=" + size_cursor), token)),
            std::vector<std::string>(date_order.begin() + 1, date_order.begin() + 3));
  // Here the sort matches, so the cursor sets the start. The offset is merely echoed: skipping ten
  // of five rows would leave nothing.
  const json echoed = curl_json("GET", resources_url("sort=size&offset=10&cursor=" + size_cursor), token);
  EXPECT_EQ(echoed["offset"], 10);
  EXPECT_THAT(ids_of(echoed), ElementsAre("r2", "r5", "r1"));  // sizes 6, 5, 3 after 12 and 10

  // Made for its log line, which is written for requests that name a device. It also shows the
  // defaults, offset 0 and limit 50.
  curl_json("GET", resources_url("device_id=phone-1"), token);
  // SIGTERM has to end in a clean exit with code 0. The log is read after that.
  EXPECT_EQ(tool_->stop(SIGTERM), 0);
  const std::string log = receiver_log();
  EXPECT_THAT(log, HasSubstr("library_resources served status=any device_id=phone-1 total=5 legacy_import=0 "
                             "offset=0 limit=50\n"));
  // The requests without a device id wrote no line.
  EXPECT_EQ(log.find("library_resources served"), log.rfind("library_resources served"));
}

TEST_F(LibraryEndToEndTest, SummaryCountsASharedFileOnceAndIsTheSameForPhoneAndDesktop) {
  start();
  const std::string token = pair_phone();
  const std::string summary_path = "/api/v1/library/summary";
  const json fresh = curl_json("GET", url() + summary_path, token);
  // Thirteen of the 17 keys are checked by value below. The count also catches a key that was
  // added or dropped.
  ASSERT_EQ(fresh.size(), 17u) << fresh.dump();
  for (const char* key : {"device_count", "stored_resources", "total_bytes", "total_resources", "verified_bytes",
                          "verified_file_bytes", "verified_files", "verified_on_device_bytes",
                          "verified_on_device_resources", "verified_resources"}) {
    // device_count is 0 too although the phone is already paired. It becomes 1 once the phone has
    // backed something up.
    EXPECT_EQ(fresh[key], 0) << key;
  }
  EXPECT_EQ(fresh["resource_counts"], json::object());
  EXPECT_TRUE(fresh["latest_upload_at"].is_null());
  EXPECT_EQ(fresh["device_presence_counts"], (json{{"present", 0}, {"removed", 0}, {"unknown", 0}}));

  const std::string content = "the same picture";
  back_up(token, {{"r1", "asset-1", content, "2024-05-01T10:00:00Z"}});
  // Same content under another asset id: the manifest finds it already stored.
  const json reused = back_up(token, {{"r2", "asset-2", content, "2024-05-01T10:00:00Z"}}, false);
  // No bytes were sent for r2, so "verified" in the manifest reply can only come from the content
  // stored for r1.
  EXPECT_THAT(reused.dump(), HasSubstr("\"verified\"")) << reused.dump();

  const std::string phone_body = curl_body(url() + summary_path, token);
  const json summary = json::parse(phone_body, nullptr, false);
  // Two resources share one file of 16 bytes, so the resource total is 32 bytes and the file total
  // 16.
  EXPECT_EQ(summary["verified_resources"], 2) << phone_body;
  EXPECT_EQ(summary["verified_files"], 1);
  EXPECT_EQ(summary["verified_bytes"], 2 * content.size());
  EXPECT_EQ(summary["verified_file_bytes"], content.size());
  EXPECT_EQ(summary["device_count"], 1);
  // Compares the raw text, so key order and number format must match as well, not just the values.
  EXPECT_EQ(curl_body(control_url_ + summary_path, desktop_token_), phone_body);
  EXPECT_EQ(tool_->stop(SIGTERM), 0);
}

// A stored index with found files, one of them named by a cleanup event, and a
// removed phone row, served to a phone over TLS and to the Desktop session over
// the control listener.
TEST_F(LibraryEndToEndTest, DesktopSessionRulesOverTheControlListener) {
  using namespace native_receiver::state;
  // The index is built in memory, serialised and stored before the tool starts, which gives states
  // that are awkward to reach through requests, such as found files and cleanup events.
  NativeReceiverPersist persist;
  persist.receiver_id = "receiver-fixture";
  NativeDevice phone;
  phone.client_device_id = "phone-1";
  phone.client_device_name = "Fixture Phone";
  phone.paired_at = "2024-05-01T00:00:00Z";
  persist.devices.emplace("phone-1", phone);
  // Maps the token's hash to the device, so the phone needs no pairing in this test.
  persist.token_hashes[native_receiver::state::hash_device_token(kFixturePhoneToken)] = "phone-1";
  auto add_upload = [&](const std::string& id, const std::string& device, const std::string& name) {
    NativeUpload upload;
    upload.upload_id = id;
    upload.device_id = device;
    upload.device_name = name;
    upload.created_at = "2024-05-02T00:00:00Z";
    persist.uploads.emplace(id, upload);
  };
  add_upload("up-1", "phone-1", "Fixture Phone");
  // The found files belong to an upload whose id and device id are both "legacy-import", not to a
  // paired phone.
  add_upload("legacy-import", "legacy-import", "Existing Backup Files");
  auto add_resource = [&](const std::string& id, const std::string& upload_id, bool verified) {
    NativeResource r;
    r.resource_id = id;
    r.upload_id = upload_id;
    // Found files have no asset id, as no phone ever named them.
    r.asset_id = upload_id == "legacy-import" ? "" : "asset-" + id;
    r.resource_type = "photo";
    r.filename = id + ".jpg";
    r.media_type = "image/jpeg";
    r.size = 4;
    r.received_bytes = verified ? 4 : 0;
    r.sha256 = std::string(64, 'c');
    r.status = verified ? "verified" : "pending";
    // Only a verified row has a file on disk. Its four bytes match the size field, and the path is
    // stored both absolute and relative to the space. A pending row keeps its paths empty and has
    // received nothing.
    if (verified) {
      r.final_path = (root() / (id + ".jpg")).string();
      r.storage_relative_path = id + ".jpg";
      testing::write_file(root() / (id + ".jpg"), "data");
    }
    r.updated_at = "2024-05-03T00:00:00Z";
    persist.resources.emplace(id, r);
  };
  // The space folder must exist before the first verified row writes its file there.
  std::filesystem::create_directories(root());
  add_resource("kept", "up-1", true);
  add_resource("deleted-on-phone", "up-1", true);
  add_resource("waiting", "up-1", false);
  add_resource("found", "legacy-import", true);
  add_resource("found-named", "legacy-import", true);
  NativeCleanupEvent event;
  event.cleanup_event_id = "cleanup-1";
  // One id comes from the phone's own upload and one from the found files. The presence rules
  // below treat the two differently.
  event.resource_ids = {"deleted-on-phone", "found-named"};
  persist.cleanup_events.push_back(event);
  auto text = native_receiver_persist_to_json(persist);
  ASSERT_TRUE(text.has_value()) << text.error();
  // Has to happen before start(), so that the tool finds this index when it opens the space.
  auto stored = store_backup_space_receiver_index(root(), *text);
  ASSERT_TRUE(stored.has_value()) << stored.error();

  start();
  const std::string phone_token(kFixturePhoneToken);
  auto ids = [&](const std::string& base, const std::string& token, const std::string& query) {
    std::vector<std::string> out = ids_of(curl_json("GET", base + "/api/v1/library/resources?" + query, token));
    // Sorted because the presence checks care about which rows match, not about their order.
    std::ranges::sort(out);
    return out;
  };
  // The query text fits found.jpg but not found-named.jpg, so the first row is the found file
  // without a cleanup event.
  auto presence = [&](const std::string& base, const std::string& token) {
    return curl_json("GET", base + "/api/v1/library/resources?query=found.jpg", token)["resources"][0]
        ["device_presence"];
  };
  // The same row reads differently by session: the phone is told "present", the Desktop "unknown",
  // because no device is known to hold a found file.
  EXPECT_EQ(presence(url(), phone_token), "present");
  EXPECT_EQ(presence(control_url_, desktop_token_), "unknown");

  // For the Desktop this covers the file removed from the phone and both found files. It leaves
  // out "kept", still on the phone, and "waiting", not yet received.
  EXPECT_THAT(ids(control_url_, desktop_token_, "device_presence=computer_only"),
              ElementsAre("deleted-on-phone", "found", "found-named"));
  // For a phone the filter changes nothing, and the result equals that of an empty query.
  EXPECT_EQ(ids(url(), phone_token, "device_presence=computer_only"), ids(url(), phone_token, ""));
  // The Desktop counts just the phone's own upload as removed. The phone also gets the found file,
  // since the cleanup event names it.
  EXPECT_THAT(ids(control_url_, desktop_token_, "device_presence=removed"), ElementsAre("deleted-on-phone"));
  EXPECT_THAT(ids(url(), phone_token, "device_presence=removed"), ElementsAre("deleted-on-phone", "found-named"));
  EXPECT_EQ(tool_->stop(SIGTERM), 0);
}

}  // namespace
}  // namespace corvanta::e2e
