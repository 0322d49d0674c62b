// Which files are offered a thumbnail, the size chosen, the cache folder and what
// the cache key depends on.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "thumbnails/thumbnail_rules.h"
#include "support/expected_matchers.h"

namespace corvanta::thumbnails {
namespace {

// The media type decides first: "image/png" makes notes.txt eligible, and "VIDEO/quicktime" makes
// x.jpg a video whatever its letter case. Without a type the extension decides, and it has to
// match whole: "/l/heic" has no dot and ".jpgx" merely begins like a known one, so both are
// refused.
TEST(ThumbnailRules, MediaTypeFirstThenTheExtension) {
  struct Case {
    std::optional<std::string> media_type;
    std::string path;
    bool video;
    bool supported;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "/l/IMG_1.JPG", false, true},   {"image/png", "/l/notes.txt", false, true},
      {"Photo", "/l/x", false, true},                 {"VIDEO/quicktime", "/l/x.jpg", true, true},
      {std::nullopt, "/l/clip.MOV", true, true},      {std::nullopt, "/l/clip.m4v", true, true},
      {std::nullopt, "/l/raw.CR3", false, true},      {std::nullopt, "/l/a.tif", false, true},
      {"text/plain", "/l/notes.txt", false, false},   {std::nullopt, "/l/heic", false, false},
      {std::nullopt, "/l/x.jpgx", false, false},      {"", "/l/x.avi", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_video_resource(c.media_type, c.path), c.video);
    EXPECT_EQ(supports_thumbnail(c.media_type, c.path), c.supported);
  }
  // Of the three flag pairs checked, only true with false gets the large size; a true second flag
  // brings it back down to 320.
  EXPECT_EQ(thumbnail_size_for(true, false), 1600u);
  EXPECT_EQ(thumbnail_size_for(true, true), 320u);
  EXPECT_EQ(thumbnail_size_for(false, false), 320u);
}

TEST(ThumbnailRules, TheCacheFolderLiesUnderTheKnownRoot) {
  EXPECT_THAT(thumbnail_cache_dir("/l/a.jpg", [](const auto&) { return std::filesystem::path("/l"); }),
              IsOkAndHolds(std::filesystem::path("/l/.corvanta-cache/thumbnails")));
  // A lookup that finds no root must give an error, not a cache folder beside the file.
  EXPECT_THAT(thumbnail_cache_dir("/x/a.jpg", [](const auto&) { return std::nullopt; }),
              IsErrorWith("resource is outside the known Corvanta backup library"));
}

TEST(ThumbnailRules, TheKeyHashesTheFieldsInOrderAndTimesBefore1970AsZero) {
  struct stat metadata {};
  metadata.st_size = 1234;
  metadata.st_mtim = {1'700'000'000, 5};
  // SHA-256 of "oriented-media-thumbnail-v2", 320 (u32 LE), 0, "/l/a.jpg", 1234 (u64 LE),
  // 1700000000 (u64 LE) and 5 (u32 LE), computed apart from this code.
  EXPECT_EQ(thumbnail_cache_key("/l/a.jpg", metadata, 320, false),
            "7c3e0685d5d21867750803509341a8ecfe61a1b8900627205d88b7493495d954");
  // The two stats differ in seconds (-5 against 0) and in nanoseconds (300 against 0), so equal
  // keys show that a time before 1970 drops both parts.
  struct stat before {};
  before.st_mtim = {-5, 300};
  struct stat epoch {};
  EXPECT_EQ(thumbnail_cache_key("/l/a.jpg", before, 320, false), thumbnail_cache_key("/l/a.jpg", epoch, 320, false));
  // A SHA-256 digest has 32 bytes, written as two hex digits each.
  EXPECT_EQ(thumbnail_cache_key("/l/a.jpg", metadata, 320, false).size(), 64u);
}

}  // namespace
}  // namespace corvanta::thumbnails
