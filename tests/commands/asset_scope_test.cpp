// The asset scope as both shells serve it: only allowed regular files, by their
// percent-encoded canonical path, whole or one byte range, never through a link
// put in an allowed file's place.
#include "commands/asset_scope.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "commands/video_preview_command.h"
#include "support/temp_dir.h"

namespace corvanta::commands {
namespace {

namespace fs = std::filesystem;

// The bytes the writer would send: from the descriptor the scope opened.
std::string body_of(const native_receiver::api::ReceiverResponse& response) {
  if (!response.file) return std::string(response.body.begin(), response.body.end());
  std::string bytes(response.file->length, '\0');
  // pread takes the range's offset itself and leaves the descriptor's position alone. A short read
  // shortens the result and an error empties it, so either one shows up as a body mismatch.
  const ssize_t got = ::pread(response.file->open_file->get(), bytes.data(), bytes.size(),
                              static_cast<off_t>(response.file->offset));
  bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  return bytes;
}

std::string encoded(const fs::path& path) {
  // The empty first argument leaves just the encoded path, the form the rows pass to
  // serve_asset_file; a path that cannot be encoded becomes "".
  auto url = asset_protocol_url("", path);
  return url ? *url : "";
}

TEST(AssetScopeTest, ServesOnlyAllowedRegularFiles) {
  testing::TempDir dir;
  // Resolved first, so that a temporary directory reached through a link does not make the
  // expected paths differ from the canonical ones.
  const fs::path root = fs::canonical(dir.path());
  fs::create_directories(root / "My Clips");
  const fs::path clip = root / "My Clips" / "IMG 0001.MOV";
  testing::write_file(clip, "0123456789");
  testing::write_file(root / "My Clips" / "IMG 0002.MOV", "another clip");
  testing::write_file(root / "outside.mp4", "not in the scope");
  const fs::path swapped = root / "swapped.mp4";
  testing::write_file(swapped, "the checked clip");
  fs::create_directories(root / "folder.mp4");
  // Opening a FIFO for reading normally blocks until a writer appears, so a scope that opened it
  // that way would hang the test.
  ASSERT_EQ(::mkfifo((root / "pipe.mp4").c_str(), 0600), 0);

  AssetScope scope;
  // The folder and the FIFO are passed to allow() as well, so their 404 rows depend on what they
  // are and not on a missing call.
  for (const fs::path& path : {clip, swapped, root / "folder.mp4", root / "pipe.mp4"}) scope.allow(path);
  // The swap follows allow(), when the path still named a regular file. The link's target exists
  // and is readable, so following it would give a 200.
  fs::remove(swapped);
  fs::create_symlink(root / "outside.mp4", swapped);

  struct Row {
    std::string what;
    std::string path;  // encoded
    std::optional<std::string_view> range;
    std::uint16_t status;
    std::string body;  // "" for a refusal
    std::string content_range;
  };
  // The clip has ten bytes: "bytes=-2" means its last two, 8 and 9, while "bytes=20-" starts past
  // the end and gets 416.
  const Row rows[] = {
      {"whole file", encoded(clip), std::nullopt, 200, "0123456789", ""},
      {"a range", encoded(clip), "bytes=0-3", 206, "0123", "bytes 0-3/10"},
      {"a suffix range", encoded(clip), "bytes=-2", 206, "89", "bytes 8-9/10"},
      {"a bad range", encoded(clip), "bytes=20-", 416, "", ""},
      {"a sibling under the same URL form", encoded(root / "My Clips" / "IMG 0002.MOV"), std::nullopt, 404, "", ""},
      {"a route through ..", encoded(root / "My Clips" / ".." / "My Clips" / "IMG 0001.MOV"), std::nullopt, 404, "", ""},
      {"a link in an allowed file's place", encoded(swapped), std::nullopt, 404, "", ""},
      {"a folder", encoded(root / "folder.mp4"), std::nullopt, 404, "", ""},
      {"a FIFO is never read", encoded(root / "pipe.mp4"), std::nullopt, 404, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const auto response = serve_asset_file(scope, row.path, row.range);
    EXPECT_EQ(response.status, row.status);
    // A refusal must not carry an open file; its body and headers are not compared.
    if (row.status >= 400) {
      EXPECT_FALSE(response.file.has_value());
      continue;
    }
    EXPECT_EQ(body_of(response), row.body);
    // Each row that succeeds serves the .MOV clip, hence one fixed type.
    EXPECT_EQ(response.content_type, "video/quicktime");
    std::vector<std::pair<std::string, std::string>> headers{{"Accept-Ranges", "bytes"}};
    if (!row.content_range.empty()) headers.emplace_back("Content-Range", row.content_range);
    EXPECT_EQ(response.headers, headers);
  }
}

}  // namespace
}  // namespace corvanta::commands
