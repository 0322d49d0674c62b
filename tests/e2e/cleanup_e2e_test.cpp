// The phone's cleanup road against the real corvanta-receiver tool over TLS:
// back up an asset of two resources, audit both, report their deletion, and
// read the event and the library figures, before and after a restart.
#include <signal.h>

#include <set>
#include <string>
#include <vector>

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

// One file of a phone asset. The resource_id also serves as the name of the local file that holds
// the content in the temporary directory.
struct AssetResource {
  std::string resource_id;
  std::string resource_type;
  std::string filename;
  std::string media_type;
  std::string content;
};

// A test calls start(), then pair_phone() for a token, then back_up() with that token. The port
// and the directory belong to the fixture, not to the process, so a second start() opens the same
// space at the same address.
class CleanupEndToEndTest : public ::testing::Test {
 protected:
  // Runs before the tool is launched, so a child process that inherits the environment sees the
  // data directory inside the temporary one.
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    // Chosen once per test. Both starts of a restart test use it, which keeps url() valid across
    // them.
    port_ = free_local_port();
    ASSERT_NE(port_, 0);
  }

  std::string url() const { return fmt::format("https://127.0.0.1:{}", port_); }

  // Launches the tool over the same root, port and token file each time, so calling it again after
  // stop() is a restart. A failed ASSERT here leaves start(), not the calling test.
  void start() {
    tool_ = std::make_unique<ReceiverProcess>(
        std::vector<std::string>{"--root", (dir_ / "space").string(), "--port", std::to_string(port_), "--url",
                                 url(), "--token-file", (dir_ / "desktop.token").string()},
        dir_ / "stderr.txt");
    // The first output line is taken as the sign that the tool is up. The token file is read after
    // it for that reason, and on failure the captured stderr is shown.
    ASSERT_TRUE(tool_->read_line()) << testing::read_file(dir_ / "stderr.txt");
    desktop_token_ = testing::read_file(dir_ / "desktop.token");
  }

  // Plays both sides of pairing: the desktop token fetches the code, then the phone posts that
  // code without a token and receives its own.
  std::string pair_phone() {
    const std::string code = curl_json("GET", url() + "/api/v1/pairing", desktop_token_)["pairing_code"];
    json paired = curl_json("POST", url() + "/api/v1/pair", "",
                            json{{"client_device_id", "phone-1"}, {"client_device_name", "Test Phone"},
                                 {"pairing_code", code}}
                                .dump());
    EXPECT_TRUE(paired.contains("auth_token")) << paired.dump();
    // Falls back to an empty token when the field is missing, so the EXPECT above reports the
    // reply instead of an exception.
    return paired.value("auth_token", "");
  }

  // One manifest of the asset's resources, each sent in one chunk and finished.
  std::string back_up(const std::string& token, const std::vector<AssetResource>& resources) {
    json entries = json::array();
    for (const AssetResource& r : resources) {
      // The file has to exist before the entry is built, because sha256_of() below hashes it by
      // name; curl later uploads the same file.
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
      // The PUT reply is not looked at. A chunk that went wrong shows up in the finish call that
      // follows, which must answer "verified".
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

  // sha256sum prints the digest before the file name; a SHA-256 digest is 64 hex digits, so the
  // first 64 characters are the digest alone.
  std::string sha256_of(const std::string& name) {
    return testing::run_command(fmt::format("sha256sum '{}'", (dir_ / name).string())).substr(0, 64);
  }

  // What must survive a restart unchanged.
  json figures(const std::string& token) {
    // Collects the event list, the presence counts and the per-resource presence into one value,
    // so that two moments can be compared with a single equality.
    json summary = curl_json("GET", url() + "/api/v1/library/summary", token);
    json presence;
    const json page = curl_json("GET", url() + "/api/v1/library/resources", token);
    for (const json& row : page["resources"]) {
      // Keyed by resource id, so the order of the rows on the page does not affect the comparison.
      presence[row["resource_id"].get<std::string>()] = row["device_presence"];
    }
    return json{{"events", curl_json("GET", url() + "/api/v1/cleanup-events", token)},
                {"presence_counts", summary["device_presence_counts"]},
                {"on_device", summary["verified_on_device_resources"]},
                {"on_device_bytes", summary["verified_on_device_bytes"]},
                {"rows", presence}};
  }

  // Declared before tool_ and therefore destroyed after it, so the directory outlives the process
  // object that uses it.
  testing::TempDir dir_;
  std::uint16_t port_ = 0;
  std::unique_ptr<ReceiverProcess> tool_;
  std::string desktop_token_;
};

// The library must look the same after a restart, which shows that the cleanup event and its
// effect on presence are stored and not just held in memory.
TEST_F(CleanupEndToEndTest, AuditReportAndListSurviveARestart) {
  start();
  const std::string token = pair_phone();
  const std::vector<AssetResource> asset{
      {"photo-1", "photo", "IMG_0001.HEIC", "image/heic", "a photo of the harbour"},
      {"video-1", "video", "IMG_0001.MOV", "video/quicktime", "the live part of that photo, longer"},
  };
  const std::string upload_id = back_up(token, asset);
  const json before = curl_json("GET", url() + "/api/v1/library/summary", token);
  // Both resources count as on the device before the report; the same figure must be 0 afterwards.
  EXPECT_EQ(before["verified_on_device_resources"], 2) << before.dump();

  for (const AssetResource& r : asset) {
    json item = curl_json("POST", fmt::format("{}/api/v1/uploads/{}/resources/{}/audit", url(), upload_id,
                                              r.resource_id),
                          token);
    EXPECT_EQ(item["cleanup_safe"], true) << item.dump();
    EXPECT_EQ(item["status"], "verified");
    EXPECT_EQ(item["audited_size"], r.content.size());
    // The expected digest is computed afresh from the local copy of the content, not taken from an
    // earlier receiver reply.
    EXPECT_EQ(item["audited_sha256"], sha256_of(r.resource_id));
  }

  // photo-1 is listed twice on purpose. The event counts entries as sent: 3 resources and, with
  // contents of 22 and 35 bytes, 2 * 22 + 35 = 79 bytes.
  const json reply = curl_json("POST", url() + "/api/v1/cleanup-events", token,
                               json{{"upload_id", upload_id}, {"asset_id", "asset-A"},
                                    {"resource_ids", {"photo-1", "video-1", "photo-1"}},
                                    {"deleted_at", "2024-06-02T08:00:00Z"}}
                                   .dump());
  const json& event = reply["event"];
  EXPECT_EQ(event["resource_count"], 3) << reply.dump();
  EXPECT_EQ(event["total_bytes"], 2 * asset[0].content.size() + asset[1].content.size());

  const json after = figures(token);
  // The library counts resources, not report entries, so the repeated photo-1 gives 2 removed here
  // although the event says 3.
  EXPECT_EQ(after["presence_counts"]["removed"], 2) << after.dump();
  EXPECT_EQ(after["on_device"], 0);
  EXPECT_EQ(after["on_device_bytes"], 0);
  EXPECT_EQ(after["rows"], (json{{"photo-1", "removed"}, {"video-1", "removed"}}));
  const json& listing = after["events"];
  EXPECT_EQ(listing["total"], 1);
  EXPECT_EQ(listing["total_resources"], 3);
  EXPECT_EQ(listing["total_bytes"], event["total_bytes"]);
  // The media counts follow the event's entries, so the repeated photo counts as 2.
  EXPECT_EQ(listing["media_resource_counts"], (json{{"other", 0}, {"photo", 2}, {"video", 1}}));
  EXPECT_EQ(listing["events"][0], event);

  // Stopping with SIGTERM must end in exit status 0. It has to come before start(), which needs
  // the port free again.
  EXPECT_EQ(tool_->stop(SIGTERM), 0);
  start();
  // The whole set of figures is compared, with the events as listed before the stop.
  EXPECT_EQ(figures(token), after);
  EXPECT_EQ(tool_->stop(SIGTERM), 0);
}


// One curl request with headers: the status code, the header lines after the
// status line, and the body bytes.
struct RawReply {
  // Stays 0 when the reply has no full status line, for example when curl could not connect.
  int status = 0;
  std::vector<std::string> headers;
  std::string body;
};

// Sends the range as a raw header, so malformed values reach the receiver as written. With "-D -"
// curl writes the headers to standard output ahead of the body, and both arrive in one string.
RawReply curl_raw(const std::string& url, const std::string& token, const std::string& range) {
  std::string command = fmt::format("curl -k -s -m 20 -D - -H 'Authorization: Bearer {}' '{}'", token, url);
  if (!range.empty()) command += fmt::format(" -H 'Range: {}'", range);
  const std::string out = testing::run_command(command);
  RawReply reply;
  // The first blank line ends the headers; later ones belong to the body. Without one, the whole
  // output counts as headers and the body is empty.
  const std::size_t split = out.find("\r\n\r\n");
  std::string head = out.substr(0, split);
  reply.body = split == std::string::npos ? "" : out.substr(split + 4);
  std::size_t at = 0;
  bool first = true;
  // The comparison is <= so that an empty head still runs once and sets status 0. For "AB\r\nC"
  // the lines start at 0 and 4; the next start, 7, is past the size of 5 and ends the loop. The
  // min turns "not found" into the end of the text.
  while (at <= head.size()) {
    const std::size_t end = std::min(head.find("\r\n", at), head.size());
    const std::string line = head.substr(at, end - at);
    if (first) {
      // In "HTTP/1.1 200 OK" the code sits at characters 9 to 11, so a line under 12 characters
      // has none to read.
      reply.status = line.size() >= 12 ? std::stoi(line.substr(9, 3)) : 0;
      first = false;
    } else {
      reply.headers.push_back(line);
    }
    at = end + 2;
  }
  return reply;
}

TEST_F(CleanupEndToEndTest, PreviewByteRangesOverTls) {
  start();
  const std::string token = pair_phone();
  // Ten bytes whose value equals their offset, so an expected body can be read straight off the
  // range.
  back_up(token, {{"photo-1", "photo", "IMG_0001.JPG", "image/jpeg", "0123456789"}});
  const std::string preview = url() + "/api/v1/library/resources/photo-1/preview";
  struct Row {
    std::string range;
    int status;
    std::string content_range;  // "" for none
    std::string body;           // a JSON error text, or the bytes
  };
  // Ends past the file are cut: "3-99" serves 3 to 9, and a suffix of 40 serves the whole file. A
  // start at the size, 10, is outside and gives 416, while a malformed range gives 400. Blanks
  // around a number are refused but a plus sign is accepted, and the unit is case-sensitive.
  const Row rows[] = {
      {"bytes=0-", 206, "bytes 0-9/10", "0123456789"},
      {"bytes=-4", 206, "bytes 6-9/10", "6789"},
      {"bytes=-40", 206, "bytes 0-9/10", "0123456789"},
      {"bytes=-0", 400, "", "invalid suffix range"},
      {"bytes=5-2", 400, "", "range end is before range start"},
      {"bytes=10-12", 416, "", "range start is outside the resource"},
      {"bytes=3-99", 206, "bytes 3-9/10", "3456789"},
      {"bytes=0-1,4-5", 400, "", "multiple ranges are not supported"},
      {"Bytes=0-1", 400, "", "unsupported range header"},
      {"items=0-1", 400, "", "unsupported range header"},
      {"bytes=5", 400, "", "invalid range header"},
      {"bytes= 2-3", 400, "", "invalid range start"},
      {"bytes=2- 3", 400, "", "invalid range end"},
      {"bytes=+2-+3", 206, "bytes 2-3/10", "23"},
      {"bytes=-", 400, "", "invalid suffix range"},
      {"bytes=", 400, "", "invalid range header"},
      {"", 200, "", "0123456789"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.range);
    const RawReply reply = curl_raw(preview, token, row.range);
    EXPECT_EQ(reply.status, row.status);
    // Error rows compare the body as JSON and skip the header checks. A body that is not JSON
    // parses to a discarded value, which fails the comparison instead of throwing.
    if (row.status >= 400) {
      EXPECT_EQ(json::parse(reply.body, nullptr, false), json({{"error", row.body}}));
      continue;
    }
    EXPECT_EQ(reply.body, row.body);
    // The list is compared in full and in order, so a header added, dropped or moved fails the
    // test. Content-Length is that of the served part, 4 for "bytes=-4".
    std::vector<std::string> expected{"Content-Type: image/jpeg",
                                      fmt::format("Content-Length: {}", row.body.size()),
                                      "Cache-Control: no-store",
                                      "Connection: keep-alive",
                                      "Accept-Ranges: bytes",
                                      "X-Content-Type-Options: nosniff",
                                      "Content-Disposition: inline"};
    // Content-Range comes last and is present for the partial replies alone.
    if (!row.content_range.empty()) expected.push_back("Content-Range: " + row.content_range);
    EXPECT_EQ(reply.headers, expected);
  }
  // Blanks only: the whole file.
  EXPECT_EQ(curl_raw(preview, token, "   ").status, 200);
  EXPECT_EQ(tool_->stop(SIGTERM), 0);
}

TEST_F(CleanupEndToEndTest, RestoreAnAssetItDeleted) {
  start();
  const std::string token = pair_phone();
  // The second resource has a file name without an extension and a media type in capitals with a
  // trailing blank. The manifest must answer "unknown" for the first and the download "image/dng"
  // for the second.
  const std::vector<AssetResource> asset{
      {"photo-1", "photo", "IMG_0001.JPG", "image/jpeg", "a photo of the harbour"},
      {"raw-1", "photo", "README", "IMAGE/DNG ", "raw bytes of the same photo"},
  };
  const std::string upload_id = back_up(token, asset);
  // Here too photo-1 is reported twice, to see that the manifest keeps repeats and their order.
  const json reported = curl_json("POST", url() + "/api/v1/cleanup-events", token,
                                  json{{"upload_id", upload_id}, {"asset_id", "asset-A"},
                                       {"resource_ids", {"photo-1", "raw-1", "photo-1"}}}
                                      .dump());
  const std::string event_id = reported["event"].value("cleanup_event_id", "");
  ASSERT_FALSE(event_id.empty()) << reported.dump();

  const json manifest = curl_json("GET", url() + "/api/v1/restore-events/" + event_id + "/manifest", token);
  ASSERT_EQ(manifest["resources"].size(), 3u) << manifest.dump();
  // The repeat is counted again: 2 * 22 + 27 = 71 bytes.
  EXPECT_EQ(manifest["total_bytes"], 2 * asset[0].content.size() + asset[1].content.size());
  EXPECT_EQ(manifest["resources"][0]["extension"], "jpg");
  EXPECT_EQ(manifest["resources"][1]["extension"], "unknown");
  EXPECT_EQ(manifest["resources"][2]["resource_id"], "photo-1");
  const std::string types[] = {"image/jpeg", "image/dng"};
  // Runs over the two distinct resources. The third manifest row repeats the first and would
  // download the same file.
  for (std::size_t i = 0; i < asset.size(); ++i) {
    // download_path is relative to the receiver, so the base URL goes in front.
    const std::string download = url() + manifest["resources"][i]["download_path"].get<std::string>();
    const RawReply whole = curl_raw(download, token, "bytes=0-3");  // Range is not looked at
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, asset[i].content);
    EXPECT_THAT(whole.headers, ::testing::Contains("Content-Type: " + types[i]));
    // Requires exactly six headers, with the last two in this order; the wildcards leave the first
    // four open.
    EXPECT_THAT(whole.headers, ::testing::ElementsAre(::testing::_, ::testing::_, ::testing::_, ::testing::_,
                                                      "Content-Disposition: attachment",
                                                      "X-Content-Type-Options: nosniff"));
  }
  EXPECT_EQ(tool_->stop(SIGTERM), 0);
}

}  // namespace
}  // namespace corvanta::e2e
