// Pruning of a real cache folder: age, count and size limits, the marker's throttle,
// the try-lock of requests and the storage-maintenance hook.
#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "thumbnails/thumbnail_cache_prune.h"
#include "thumbnails/thumbnail_cache_prune_internal.h"
#include "thumbnails/thumbnail_rules.h"
#include "platform/utc_time.h"
#include "support/temp_dir.h"

namespace corvanta::thumbnails {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty cache folder and files with chosen ages. Ages are set through the last
// write time, so limits of hours can be tested without waiting.
class ThumbnailPruneTest : public ::testing::Test {
 protected:
  ThumbnailPruneTest() { fs::create_directories(folder()); }
  fs::path folder() const { return dir_ / "thumbnails"; }

  // A file whose last write lies `age` in the past (sparse, so large sizes cost nothing).
  fs::path add(const std::string& name, std::chrono::seconds age, std::uintmax_t size = 10 * 1024) {
    const fs::path path = folder() / name;
    testing::write_file(path, "");
    fs::resize_file(path, size);
    // Set last, because writing and resizing the file would move its write time back to now.
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
    return path;
  }
  std::size_t file_count() const {
    std::size_t count = 0;
    // The comparison adds 0 for the prune marker and 1 for any other entry, so the marker does not
    // disturb the expected counts.
    for (const auto& entry : fs::directory_iterator(folder())) count += entry.path().filename() != kThumbnailPruneMarker;
    return count;
  }
  std::uintmax_t total_bytes() const {
    std::uintmax_t bytes = 0;
    for (const auto& entry : fs::directory_iterator(folder())) {
      if (entry.path().filename() != kThumbnailPruneMarker) bytes += entry.file_size();
    }
    return bytes;
  }

  testing::TempDir dir_;
};

TEST_F(ThumbnailPruneTest, CountAndSizeLimitsRemoveTheOldestFirst) {
  struct Case {
    std::string what;
    int files;
    std::uintmax_t size;
    std::size_t left;
  };
  // The first case is about 20.5 MiB in all, so the file count decides and 52 files go. The second
  // has far fewer than 2048 files but 300 MiB, so the size decides: 44 files go and 256 MiB stays.
  for (const Case& c : std::vector<Case>{{"2100 files of 10 KiB", 2100, 10 * 1024, 2048},
                                         {"300 files of 1 MiB", 300, 1024 * 1024, 256}}) {
    SCOPED_TRACE(c.what);
    // Starts each case without leftovers, including any marker that could throttle its pass.
    fs::remove_all(folder());
    fs::create_directories(folder());
    // File i is i seconds old, so the newest are the lowest numbers.
    for (int i = 0; i < c.files; ++i) add(std::to_string(i) + ".jpg", std::chrono::seconds(i + 1), c.size);
    prune_thumbnail_cache(folder(), false);
    EXPECT_EQ(file_count(), c.left);
    EXPECT_LE(total_bytes(), kThumbnailCacheMaxBytes);
    EXPECT_TRUE(fs::exists(folder() / "0.jpg"));
    // Checks both sides of the cut: with 2048 left, 2047.jpg is the oldest file kept and 2048.jpg
    // the youngest one removed.
    EXPECT_TRUE(fs::exists(folder() / (std::to_string(c.left - 1) + ".jpg")));
    EXPECT_FALSE(fs::exists(folder() / (std::to_string(c.left) + ".jpg")));
  }
}

TEST_F(ThumbnailPruneTest, OldFilesOfAnyNameGoAndTheMarkerThrottlesRequests) {
  add("recent.jpg", std::chrono::seconds(60));
  add("key.1.0.tmp", std::chrono::hours(25));
  // Two seconds past 24 hours, close to the age limit; the 25-hour .tmp file shows that the
  // extension does not matter.
  add("old.jpg", std::chrono::hours(24) + std::chrono::seconds(2));
  fs::create_directory(folder() / "folder");
  // Set after creation, so the subfolder is well past the age limit and still has to survive: age
  // removes files, not folders.
  fs::last_write_time(folder() / "folder", fs::file_time_type::clock::now() - std::chrono::hours(48));
  prune_thumbnail_cache_when_idle(folder());
  EXPECT_FALSE(fs::exists(folder() / "key.1.0.tmp"));
  EXPECT_FALSE(fs::exists(folder() / "old.jpg"));
  EXPECT_TRUE(fs::exists(folder() / "recent.jpg"));
  EXPECT_TRUE(fs::is_directory(folder() / "folder"));
  const std::string marker = testing::read_file(folder() / kThumbnailPruneMarker);
  EXPECT_TRUE(platform::parse_utc_timestamp(marker)) << marker;

  // Within 600 s a request does not even list the folder; the maintenance pass does.
  add("stale.jpg", std::chrono::hours(30));
  // The first request has just written the marker, so this one leaves even a 30-hour-old file.
  prune_thumbnail_cache_when_idle(folder());
  EXPECT_TRUE(fs::exists(folder() / "stale.jpg"));
  // Parent and file name join to dir_.path() again. The hook derives the cache folder from that
  // root, so folder() is not touched.
  with_thumbnail_cache_pruning({}).prune_thumbnail_cache(dir_.path().parent_path() / dir_.path().filename());
  EXPECT_TRUE(fs::exists(folder() / "stale.jpg")) << "the hook prunes the space's cache folder, not this one";
  fs::create_directories(dir_ / ".corvanta-cache");
  // Moves the fresh marker along with stale.jpg, so the removal below shows that the maintenance
  // pass ignores the throttle.
  fs::rename(folder(), thumbnail_cache_dir_of_root(dir_.path()));
  with_thumbnail_cache_pruning({}).prune_thumbnail_cache(dir_.path());
  EXPECT_FALSE(fs::exists(thumbnail_cache_dir_of_root(dir_.path()) / "stale.jpg"));
}

TEST_F(ThumbnailPruneTest, AMarkerInTheFutureOrOlderThanTheIntervalMakesPruningDue) {
  // The shift is subtracted from now: -3600 puts the marker an hour into the future, and 601 makes
  // it one second older than the 600 s interval.
  for (const auto shift : {std::chrono::seconds(-3600), std::chrono::seconds(601)}) {
    testing::write_file(folder() / kThumbnailPruneMarker, "x");
    // Follows the write, which would otherwise reset the time. The two cases differ in this time
    // alone, not in the marker's content.
    fs::last_write_time(folder() / kThumbnailPruneMarker, fs::file_time_type::clock::now() - shift);
    add("stale.jpg", std::chrono::hours(30));
    prune_thumbnail_cache(folder(), false);
    EXPECT_FALSE(fs::exists(folder() / "stale.jpg")) << shift.count();
  }
}

TEST_F(ThumbnailPruneTest, ARequestSkipsWhileAnotherPassHoldsTheLock) {
  add("stale.jpg", std::chrono::hours(30));
  {
    // Held until the inner scope ends. The request below runs on the same thread, so it has to
    // give up at once; waiting for the lock would never end.
    auto held = thumbnail_prune_lock().lock();
    ASSERT_TRUE(held);
    prune_thumbnail_cache_when_idle(folder());
  }
  EXPECT_TRUE(fs::exists(folder() / "stale.jpg"));
  // A skipped request leaves no marker, so the next one is still due and prunes as soon as the
  // lock is free.
  EXPECT_FALSE(fs::exists(folder() / kThumbnailPruneMarker));
  prune_thumbnail_cache_when_idle(folder());
  EXPECT_FALSE(fs::exists(folder() / "stale.jpg"));
}

}  // namespace
}  // namespace corvanta::thumbnails
