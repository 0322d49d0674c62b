// receiver_resource_thumbnail through the program's command table, on real media
// files made by the tests: sizes, reasons against failures, and the cache.
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/command_table.h"
#include "commands/dispatcher_fixture.h"
#include "desktop/known_library_roots.h"
#include "thumbnails/thumbnail_fixtures.h"
#include "support/scoped_env_var.h"
#include "support/temp_dir.h"

namespace corvanta::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::DispatcherHarness;

// Sets up a library with an index file and reports it to the session as a known root. dir_ is
// declared first because both variables take their paths from it, and HOME is redirected before
// the root is remembered, which keeps the user's own configuration out of the test. The harness
// gets the same session object through its states.
class ThumbnailCommandTest : public ::testing::Test {
 protected:
  ThumbnailCommandTest()
      : home_("HOME", (dir_.path() / "home").c_str()),
        config_("XDG_CONFIG_HOME", (dir_.path() / "home" / ".config").c_str()),
        session_(std::make_shared<desktop::ReceiverSession>()),
        harness_(command_table()) {
    fs::create_directories(dir_.path() / "home");
    fs::create_directories(library());
    corvanta::testing::write_file(library() / "corvanta_index.sqlite3", "");
    desktop::remember_reported_library_root(*session_, json{{"backup_root", library().string()}});
    harness_.states().add(kReceiverSessionState, session_);
  }
  fs::path library() const { return dir_.path() / "corvantalibrary"; }
  fs::path cache() const { return library() / ".corvanta-cache" / "thumbnails"; }
  // Iterating throws if the folder does not exist, so call this after a thumbnail has been made.
  // The order of the entries is unspecified; the tests take an element by index only when there is
  // exactly one.
  std::vector<fs::path> cache_files() const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(cache())) {
      if (entry.path().extension() == ".jpg") files.push_back(entry.path());
    }
    return files;
  }

  testing::CallResult thumbnail(const fs::path& path, json extra = json::object()) {
    // The id is padded on purpose: longest_side() expects it back as "r1". Keys in extra are
    // merged last and would override these two.
    json payload = {{"resourceId", " r1 "}, {"finalPath", path.string()}};
    payload.update(extra);
    return harness_.call("receiver_resource_thumbnail", payload.dump());
  }
  // The longest side of the reply's JPEG, or the reply's reason.
  std::string longest_side(const testing::CallResult& reply) {
    if (!reply.ok) return "failure: " + reply.text;
    const json record = json::parse(reply.text);
    EXPECT_EQ(record["resource_id"], "r1");
    // A reason arrives in a successful reply, while a failure is a failed call. The prefixes keep
    // the two apart in the tables, and a reply with an image becomes a bare number, such as "320"
    // for 320 x 240.
    if (!record["reason"].is_null()) return "reason: " + record["reason"].get<std::string>();
    const auto facts = corvanta::testing::read_jpeg_data_url_facts(record["data_url"]);
    return std::to_string(std::max(facts.width, facts.height));
  }

  corvanta::testing::TempDir dir_;
  corvanta::testing::ScopedEnvVar home_;
  corvanta::testing::ScopedEnvVar config_;
  std::shared_ptr<desktop::ReceiverSession> session_;
  DispatcherHarness harness_;
};

TEST_F(ThumbnailCommandTest, SizesReasonsAndFailures) {
  const fs::path lib = library();
  corvanta::testing::write_test_jpeg(lib / "big.jpg", 4000, 3000);
  // The writers report whether they could make the file; without it the matching rows are left out
  // instead of failing.
  const bool have_heic = corvanta::testing::write_test_heic(lib / "IMG_1.HEIC", 1200, 900);
  // Raw decoders read the embedded preview; the name alone decides support.
  fs::copy_file(lib / "big.jpg", lib / "IMG_2.CR3");
  const bool have_video = corvanta::testing::write_test_mp4(lib / "clip.mp4", 1280, 720);
  corvanta::testing::write_file(lib / "notes.txt", "hello");
  corvanta::testing::write_file(dir_.path() / "outside.jpg", "x");
  // A folder with an image's extension: the name passes as a supported type, but there is no
  // regular file behind it.
  fs::create_directories(lib / "album.jpg");

  struct Row {
    fs::path path;
    json extra;
    std::string expected;
  };
  // The 4000 x 3000 source is scaled to a longest side of 320, or 1600 when expanded. A missing,
  // unsupported or unnamed file gives a reason the page can show; a path outside the library is
  // the one row that fails the call.
  std::vector<Row> rows = {
      {lib / "big.jpg", json::object(), "320"},
      {lib / "big.jpg", {{"expanded", true}}, "1600"},
      {lib / "IMG_2.CR3", json::object(), "320"},
      {lib / "notes.txt", json::object(), "reason: thumbnail is not available for this media type"},
      {lib / "missing.jpg", json::object(), "reason: resource file is not available on this computer"},
      {"  ", json::object(), "reason: resource does not have a finalized backup path"},
      {dir_.path() / "outside.jpg", json::object(), "failure: resource is outside the known Corvanta backup library"},
      {lib / "album.jpg", json::object(), "reason: resource is not a regular file"},
  };
  if (have_heic) rows.push_back({lib / "IMG_1.HEIC", {{"mediaType", nullptr}}, "320"});
  if (have_video) {
    rows.push_back({lib / "clip.mp4", json::object(), "320"});
    // Expanding makes no difference for a video: a 1280 x 720 clip stays at 320.
    rows.push_back({lib / "clip.mp4", {{"expanded", true}}, "320"});
  }
  for (const Row& row : rows) {
    EXPECT_EQ(longest_side(thumbnail(row.path, row.extra)), row.expected) << row.path << " " << row.extra;
  }
  // An empty path alone would give a reason, as the blank one in the table does. The call fails
  // instead, so a malformed id takes precedence over the missing path.
  auto slash = harness_.call("receiver_resource_thumbnail", R"({"resourceId":"a/b","finalPath":""})");
  EXPECT_FALSE(slash.ok);
  EXPECT_EQ(slash.text, "URL path segment contains unsupported characters");
}

TEST_F(ThumbnailCommandTest, TheCacheIsReusedUntilTheSourceChanges) {
  const fs::path photo = library() / "p.jpg";
  corvanta::testing::write_test_jpeg(photo, 800, 600);
  const std::string first = thumbnail(photo).text;
  ASSERT_EQ(cache_files().size(), 1u);
  const fs::path entry = cache_files()[0];
  const auto written = fs::last_write_time(entry);
  // Long enough for a rewritten cache file to show a different time, so the equal times below mean
  // that the entry was not written again.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(thumbnail(photo).text, first);
  EXPECT_EQ(fs::last_write_time(entry), written);

  // The contents stay the same and just the modification time moves, which is enough for a new
  // entry. The entry made for the old time is not removed, hence two files.
  fs::last_write_time(photo, fs::last_write_time(photo) + std::chrono::seconds(5));
  EXPECT_EQ(longest_side(thumbnail(photo)), "320");
  EXPECT_EQ(cache_files().size(), 2u);
}

// The decoder is bounded: a header that claims 100000 x 100000 gives a reason soon.
TEST_F(ThumbnailCommandTest, AHugeHeaderGivesAReasonQuickly) {
  // At four bytes a pixel this image would need 40 GB, so it has to be turned down without
  // decoding it in full. The result must be a reason, not a failed call.
  corvanta::testing::write_huge_png(library() / "huge.png", 100'000, 100'000);
  const auto start = std::chrono::steady_clock::now();
  const std::string result = longest_side(thumbnail(library() / "huge.png"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_TRUE(result.starts_with("reason: ")) << result;
}

}  // namespace
}  // namespace corvanta::commands
