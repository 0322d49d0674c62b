// Media discovery against the real corvanta-receiver tool: files already in the
// folder at start become library rows, a refresh over the control listener
// imports only what is new.
#include <sys/time.h>

#include <array>
#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/e2e_client.h"
#include "e2e/receiver_process.h"
#include "native_receiver/state/backup_layout.h"
#include "native_receiver/state/file_hash.h"
#include "native_receiver/state/sqlite_connection.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace corvanta::e2e {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// Recomputes the id outside the receiver: SHA-256 over label, relative path and size, joined
// without separators, cut to 32 hex digits and put after the prefix. Any change to this recipe in
// the receiver gives existing files new ids and fails the test.
std::string existing_file_id(std::string_view prefix, std::string_view label, std::string_view relative,
                             std::uint64_t size) {
  std::string bytes(label);
  bytes += relative;
  // The size goes in as eight bytes, lowest first: 1000 is 0x3e8, so the bytes are e8, 03 and six
  // zeros.
  for (int i = 0; i < 8; ++i) bytes += static_cast<char>((size >> (8 * i)) & 0xff);
  return std::string(prefix) + native_receiver::state::sha256_hex(bytes).substr(0, 32);
}

// A test first fills the folder with put(), then calls start(), and waits for each scan by its
// number. The phone's requests use url(), while refresh and summary go to the control_url_ that
// the tool reports.
class MediaDiscoveryEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    port_ = free_local_port();
    // Port 0 means that no free port was found, and the tool could not be reached at a known
    // address.
    ASSERT_NE(port_, 0);
  }

  std::filesystem::path root() const { return dir_ / "space"; }
  std::string url() const { return fmt::format("https://127.0.0.1:{}", port_); }

  // Creates missing parent folders, so a nested relative path works at once. Files meant for the
  // first scan have to be put before start().
  void put(const std::string& relative, std::string_view contents) {
    std::filesystem::create_directories((root() / relative).parent_path());
    testing::write_file(root() / relative, contents);
  }

  void start() {
    tool_ = std::make_unique<ReceiverProcess>(
        std::vector<std::string>{"--root", root().string(), "--port", std::to_string(port_), "--url", url(),
                                 "--token-file", (dir_ / "desktop.token").string()},
        dir_ / "stderr.txt");
    // The tool's first output line is JSON with the address of its control listener. The token
    // file is read only after that line has come; without a line, the tool's stderr becomes the
    // failure message.
    auto line = tool_->read_line();
    ASSERT_TRUE(line) << testing::read_file(dir_ / "stderr.txt");
    control_url_ = json::parse(*line).at("control_url");
    desktop_token_ = testing::read_file(dir_ / "desktop.token");
  }

  std::vector<std::string> outcome_lines() {
    std::vector<std::string> lines;
    std::error_code ec;
    const auto log = native_receiver::state::receiver_log_path(root());
    // No log file yet means that no scan has been logged, which is a normal state while
    // progress_after_scan() polls.
    if (!std::filesystem::exists(log, ec)) return lines;
    std::istringstream text(testing::read_file(log));
    for (std::string line; std::getline(text, line);) {
      // The bracket ties the match to the start of the message after the line's prefix, so the
      // text elsewhere in a line does not count.
      if (line.find("] media_discovery_") != std::string::npos) lines.push_back(line);
    }
    return lines;
  }

  // Waits for the n-th scan's log line, then returns the summary's progress.
  json progress_after_scan(std::size_t n) {
    // The steady clock keeps the 60 second limit unaffected by changes of the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (outcome_lines().size() < n && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // n counts the scans since the start of the log, not since the last call. The exact comparison
    // fails on a timeout and also on a scan too many.
    EXPECT_EQ(outcome_lines().size(), n);
    return curl_json("GET", control_url_ + "/api/v1/library/summary", desktop_token_)["media_discovery"];
  }

  json stored_base() {
    // Opened read-only, since the receiver is running on the same database. A failed open, a
    // missing row or a null payload all give null JSON.
    auto connection = native_receiver::state::SqliteConnection::open(
        native_receiver::state::index_database_path(root()), SQLITE_OPEN_READONLY);
    EXPECT_TRUE(connection.has_value());
    if (!connection) return {};
    auto select = connection->prepare("SELECT payload FROM receiver_state WHERE id = 1");
    EXPECT_TRUE(select.has_value());
    if (!select || !select->step().value_or(false)) return {};
    return json::parse(select->column_text(0).value_or("null"));
  }

  std::string pair_phone() {
    // The desktop token is needed to see the code; the phone then pairs with the code alone and
    // gets its own token. The result is empty if pairing failed.
    const std::string code = curl_json("GET", url() + "/api/v1/pairing", desktop_token_)["pairing_code"];
    json paired = curl_json("POST", url() + "/api/v1/pair", "",
                            json{{"client_device_id", "phone-1"},
                                 {"client_device_name", "Test Phone"},
                                 {"pairing_code", code}}
                                .dump());
    EXPECT_TRUE(paired.contains("auth_token")) << paired.dump();
    return paired.value("auth_token", "");
  }

  // The phone's library rows by resource id.
  std::map<std::string, json> library_rows(const std::string& token) {
    std::map<std::string, json> rows;
    const json page = curl_json("GET", url() + "/api/v1/library/resources", token);
    for (const json& row : page["resources"]) {
      // Keyed by id so that the checks do not depend on the order of the page.
      rows[row["resource_id"]] = row;
    }
    return rows;
  }

  testing::TempDir dir_;
  std::uint16_t port_ = 0;
  std::unique_ptr<ReceiverProcess> tool_;
  std::string control_url_;
  std::string desktop_token_;
};

TEST_F(MediaDiscoveryEndToEndTest, FilesInTheFolderBecomeVerifiedLibraryRows) {
  const std::string jpg(1000, 'j');
  put("2023/07/IMG_0001.JPG", jpg);
  const std::array<timeval, 2> times{timeval{1688447167, 0}, timeval{1688447167, 0}};  // 2023-07-04T05:06:07Z
  // Sets access and modification time to a fixed second, which makes captured_at of the photo
  // predictable.
  ASSERT_EQ(::utimes((root() / "2023/07/IMG_0001.JPG").c_str(), times.data()), 0);
  put("clip.MOV", "movie");
  put("x.dng", "raw!");
  // The path has the shape of year and month, but there is no month 13, so the row must carry
  // neither.
  put("2023/13/y.jpg", "why");
  put("a.jpg", "");
  put("notes.txt", "notes");
  put(".hidden/z.jpg", "hidden");
  // A link to a photo that is already in the folder; importing it as well would make a fifth row.
  std::filesystem::create_symlink(root() / "2023/07/IMG_0001.JPG", root() / "link.jpg");
  start();

  const json first = progress_after_scan(1);
  // Eight entries were made. The byte count of 1012 is the photo, the clip, the raw file and
  // y.jpg, so the empty a.jpg, notes.txt, the hidden file and the link are not imported.
  EXPECT_EQ(first["scanned_files"], 6);
  EXPECT_EQ(first["hashed_files"], 4);
  EXPECT_EQ(first["imported_files"], 4);
  EXPECT_EQ(first["imported_bytes"], 1000 + 5 + 4 + 3);
  EXPECT_EQ(first["error"], nullptr);
  EXPECT_EQ(first["running"], false);
  EXPECT_THAT(outcome_lines().at(0), HasSubstr("media_discovery_complete scanned_files=6 hashed_files=4 "
                                               "imported_files=4 imported_bytes=1012"));

  const std::string phone = pair_phone();
  auto rows = library_rows(phone);
  ASSERT_EQ(rows.size(), 4u);
  const auto id = [](std::string_view relative, std::uint64_t size) {
    return existing_file_id("legacy-", "corvanta-existing-backup-resource", relative, size);
  };
  const json& photo = rows[id("2023/07/IMG_0001.JPG", 1000)];
  // Prefix and label differ from those of the resource id, so one file gets two unrelated ids.
  EXPECT_EQ(photo["asset_id"], existing_file_id("legacy-import/", "corvanta-existing-backup-asset",
                                                "2023/07/IMG_0001.JPG", 1000));
  EXPECT_EQ(photo["captured_at"], "2023-07-04T05:06:07Z");
  EXPECT_EQ(photo["captured_year"], "2023");
  EXPECT_EQ(photo["captured_month"], "07");
  EXPECT_EQ(photo["media_type"], "image/jpeg");
  EXPECT_EQ(photo["resource_type"], "existing_photo");
  EXPECT_EQ(photo["status"], "verified");
  EXPECT_EQ(photo["sha256"], native_receiver::state::sha256_hex(jpg));
  EXPECT_EQ(photo["device_id"], "legacy-import");
  EXPECT_EQ(photo["device_name"], "Existing Backup Files");
  const json& clip = rows[id("clip.MOV", 5)];
  EXPECT_EQ(clip["media_type"], "video/quicktime");
  EXPECT_EQ(clip["resource_type"], "existing_video");
  EXPECT_EQ(rows[id("x.dng", 4)]["media_type"], "image/x-adobe-dng");
  const json& y = rows[id("2023/13/y.jpg", 3)];
  // The default is null, so an absent key and a null value both pass.
  EXPECT_EQ(y.value("captured_year", json()), nullptr);
  EXPECT_EQ(y.value("captured_month", json()), nullptr);
  // A copy of the stored upload, to be compared whole after the second scan.
  const json upload = stored_base()["uploads"]["legacy-import"];
  EXPECT_EQ(upload["device_name"], "Existing Backup Files");

  // Nothing new: nothing imported, the upload kept as it was.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a later created_at would show
  // The reply only confirms the request; the scan itself is awaited through its log line.
  EXPECT_EQ(curl_json("POST", control_url_ + "/api/v1/library/discovery/refresh", desktop_token_)["requested"],
            true);
  EXPECT_EQ(progress_after_scan(2)["imported_files"], 0);
  EXPECT_EQ(stored_base()["uploads"]["legacy-import"], upload);

  // A moved file is a new resource.
  std::filesystem::create_directories(root() / "2024");
  // Content and size stay the same, but the id is hashed over the path as well, so "2024/clip.MOV"
  // with 5 bytes differs from "clip.MOV" with 5 bytes and is imported again.
  std::filesystem::rename(root() / "clip.MOV", root() / "2024/clip.MOV");
  curl_json("POST", control_url_ + "/api/v1/library/discovery/refresh", desktop_token_);
  EXPECT_EQ(progress_after_scan(3)["imported_files"], 1);
  EXPECT_TRUE(library_rows(phone).contains(id("2024/clip.MOV", 5)));

  // The tool has to end on SIGTERM with exit status 0.
  EXPECT_EQ(tool_->stop(SIGTERM), 0);
}

}  // namespace
}  // namespace corvanta::e2e
