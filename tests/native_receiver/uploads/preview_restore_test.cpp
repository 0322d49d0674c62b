// Previews, restores and the video source check over real files.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "native_receiver/state/file_hash.h"
#include "native_receiver/uploads/preview_resource.h"
#include "native_receiver/uploads/restore_events.h"
#include "native_receiver/uploads/video_source_check.h"
#include "receiver_fixture.h"

namespace corvanta::native_receiver::uploads {
namespace {

using nlohmann::json;

// Ten bytes where each digit equals its own offset, so a served range can be read straight from
// the text: offsets 6 to 9 are "6789".
constexpr std::string_view kTen = "0123456789";

// One header and its expected result. Rows that are refused leave start, end and partial at their
// defaults, because the loop compares those fields for status 0 alone.
struct RangeRow {
  std::optional<std::string> header;
  std::uint16_t status;  // 0: accepted
  std::string error;
  std::uint64_t start = 0, end = 0;
  bool partial = false;
};

TEST(ParseRangeHeader, TableOverATenByteFile) {
  // Both ends are inclusive offsets. A suffix of 4 over 10 bytes starts at 10 - 4 = 6, and a
  // suffix of 40 is held to offset 0. An end of 99 is cut to 9, but a start of 10 is already one
  // past the last byte and gives 416. "bytes=0-" covers the same bytes as no header at all, yet it
  // counts as partial.
  const RangeRow rows[] = {
      {std::nullopt, 0, "", 0, 9, false},
      {"  ", 0, "", 0, 9, false},
      {"bytes=0-", 0, "", 0, 9, true},
      {"bytes=-4", 0, "", 6, 9, true},
      {"bytes=-40", 0, "", 0, 9, true},
      {"bytes=-0", 400, "invalid suffix range"},
      {"bytes=5-2", 400, "range end is before range start"},
      {"bytes=10-12", 416, "range start is outside the resource"},
      {"bytes=3-99", 0, "", 3, 9, true},
      {"bytes=0-1,4-5", 400, "multiple ranges are not supported"},
      {"Bytes=0-1", 400, "unsupported range header"},
      {"items=0-1", 400, "unsupported range header"},
      {"bytes=5", 400, "invalid range header"},
      {"bytes= 2-3", 400, "invalid range start"},
      {"bytes=2- 3", 400, "invalid range end"},
      {"bytes=2-3 ", 0, "", 2, 3, true},  // the whole value is trimmed first
      {"bytes=+2-+3", 0, "", 2, 3, true},
      {"bytes=-", 400, "invalid suffix range"},
      {"bytes=", 400, "invalid range header"},
  };
  for (const RangeRow& row : rows) {
    SCOPED_TRACE(row.header.value_or("(none)"));
    auto range = parse_range_header(row.header, 10);
    if (row.status == 0) {
      ASSERT_TRUE(range.has_value()) << range.error().message;
      EXPECT_EQ(range->start, row.start);
      EXPECT_EQ(range->end, row.end);
      EXPECT_EQ(range->partial, row.partial);
    } else {
      ASSERT_FALSE(range.has_value());
      EXPECT_EQ(range.error().status, row.status);
      EXPECT_EQ(range.error().message, row.error);
    }
  }
  // An empty file has no last byte to point at, so it is refused before the header matters: a
  // valid range and a missing header both fail.
  EXPECT_EQ(parse_range_header("bytes=0-", 0).error().message, "resource file is empty");
  EXPECT_EQ(parse_range_header(std::nullopt, 0).error().status, 404);
}

// Adds uploads of two different phones to the receiver state, so that a test can ask for one
// phone's resource as the other.
class PreviewTest : public ReceiverFixture {
 protected:
  PreviewTest() {
    add_upload("upload-1");
    add_upload("upload-2", "phone-2");
  }

  // Makes a resource that passes the preview checks: the file is on disk, and size and status
  // agree with it. The hash is set last to replace the placeholder from add_resource. The result
  // refers to the record inside state_, so a test can spoil a single field afterwards.
  state::NativeResource& stored(const std::string& id, std::string_view content = kTen,
                                const std::string& upload = "upload-1") {
    state::NativeResource& r = add_resource(id, upload);
    file_as_verified(r, content);
    r.sha256 = state::sha256_hex(content);
    return r;
  }

  // Gives the bytes a client would get, whether the response holds them in memory or points at an
  // open file. The file is read through its descriptor at the response's offset, not by name, so a
  // later change of the name on disk does not affect the result.
  std::string body_of(const api::ReceiverResponse& response) {
    if (!response.file) return std::string(response.body.begin(), response.body.end());
    std::string bytes(response.file->length, '\0');
    const ssize_t got = ::pread(response.file->open_file->get(), bytes.data(), bytes.size(),
                                static_cast<off_t>(response.file->offset));
    EXPECT_EQ(got, static_cast<ssize_t>(bytes.size()));
    return bytes;
  }
};

// Each case spoils a valid resource in its own way and names the error expected. Where a case
// breaks two rules at once, the message shows which check comes first.
TEST_F(PreviewTest, ChecksInOrderOverRealFiles) {
  // A second temporary folder, apart from the backup root. Its file has the same ten bytes as a
  // stored resource, so the link case can fail on location but not on size or type.
  testing::TempDir outside;
  testing::write_file(outside / "x.jpg", kTen);
  struct Case {
    std::string name;
    std::function<void(state::NativeResource&)> set_up;
    std::string client = "phone-1";
    std::uint16_t status;
    std::string error;
  };
  auto path = [](const state::NativeResource& r) { return std::filesystem::path(*r.final_path); };
  const Case cases[] = {
      {"another phone's", [](auto&) {}, "phone-2", 403, "resource does not belong to paired device"},
      {"desktop session", [](auto&) {}, "desktop-ui", 403, "resource does not belong to paired device"},
      {"not verified", [](auto& r) { r.status = "uploading"; }, "phone-1", 403, "resource is not verified yet"},
      {"deleted", [&](auto& r) { std::filesystem::remove(path(r)); }, "phone-1", 404,
       "final resource file is unavailable"},
      {"directory",
       [&](auto& r) {
         std::filesystem::remove(path(r));
         std::filesystem::create_directory(path(r));
       },
       "phone-1", 404, "resource is not a regular file"},
      {"fifo",
       [&](auto& r) {
         std::filesystem::remove(path(r));
         // A blocking open of a fifo for reading waits until a writer appears, so this case also
         // shows that the check answers without hanging.
         ASSERT_EQ(::mkfifo(path(r).c_str(), 0600), 0);
       },
       "phone-1", 404, "resource is not a regular file"},
      {"other length, dng type",
       [&](auto& r) {
         // Fifteen bytes against a recorded size of 10, together with a type that cannot be
         // previewed. The size error is the one reported, so the size is checked before the media
         // type.
         testing::write_file(path(r), "longer than ten");
         r.media_type = "image/dng";
         r.filename = "x.dng";
       },
       "phone-1", 403, "resource size no longer matches the verified backup"},
      {"link out of the root",
       [&](auto& r) {
         std::filesystem::remove(path(r));
         // The name lies inside the backup folder and the link leads to a regular file of the
         // right length. The refusal therefore depends on where the path ends up after links are
         // followed.
         std::filesystem::create_symlink(outside / "x.jpg", path(r));
       },
       "phone-1", 403, "resource is outside the backup space"},
      {"dng after every file check",
       [&](auto& r) {
         // The file itself is left intact here, so the request gets past the file checks and fails
         // on the media type.
         r.media_type = "image/dng";
         r.filename = "x.dng";
       },
       "phone-1", 403, "resource media type is not previewable"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case gets a resource and file of its own, r0, r1 and so on, since set_up may delete or
    // replace the file.
    state::NativeResource& r = stored("r" + std::to_string(n++));
    c.set_up(r);
    auto reply = preview_resource(state_, r.resource_id, c.client, std::nullopt);
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().status, c.status);
    EXPECT_EQ(reply.error().message, c.error);
  }
}

TEST_F(PreviewTest, ServesARangeOfTheCheckedFileWithItsHeaders) {
  state::NativeResource& r = stored("r1");
  // Upper case and the trailing space are cleaned up before the type is matched and sent, as the
  // expected "image/jpeg" below shows.
  r.media_type = "IMAGE/JPEG ";
  auto reply = preview_resource(state_, "r1", "phone-1", "bytes=-4");
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  EXPECT_EQ(reply->status, 206);
  EXPECT_EQ(reply->reason, "Partial Content");
  EXPECT_EQ(reply->content_type, "image/jpeg");
  // The order counts, because vectors are compared element by element. Content-Range gives the
  // inclusive offsets and the full size: the last 4 of 10 bytes are 6-9/10.
  EXPECT_EQ(reply->headers, (std::vector<std::pair<std::string, std::string>>{
                                {"Accept-Ranges", "bytes"},
                                {"X-Content-Type-Options", "nosniff"},
                                {"Content-Disposition", "inline"},
                                {"Content-Range", "bytes 6-9/10"}}));
  EXPECT_EQ(reply->content_length(), 4u);
  // The name replaced after the checks: the checked file is still what is sent.
  std::filesystem::remove(*r.final_path);
  // The new content has the same length as the old, so the size could not give the swap away.
  // Getting "6789" proves that the response kept the file it had opened.
  testing::write_file(*r.final_path, "XXXXXXXXXX");
  EXPECT_EQ(body_of(*reply), "6789");

  state::NativeResource& heic = stored("r2");
  // A media type without a subtype is not enough to go by, so the type comes from the file name,
  // whose extension matches in any case.
  heic.media_type = "image";
  heic.filename = "x.HEIC";
  // The upload belongs to the device id "legacy-import", not to phone-2, and phone-2 may still
  // preview it. This is the exception to the ownership rule tested above.
  heic.upload_id = "legacy-import";
  add_upload("legacy-import", "legacy-import");
  auto found_file = preview_resource(state_, "r2", "phone-2", std::nullopt);
  ASSERT_TRUE(found_file.has_value()) << found_file.error().message;
  EXPECT_EQ(found_file->status, 200);
  EXPECT_EQ(found_file->content_type, "image/heic");
  // A whole-file answer carries the same headers as a partial one except Content-Range, hence
  // three and not four.
  EXPECT_EQ(found_file->headers.size(), 3u);
}

// Adds cleanup events on top of the stored files. A restore starts from such an event, which lists
// the resources that a phone may fetch back.
class RestoreTest : public PreviewTest {
 protected:
  // An event of phone-1 naming `ids`.
  state::NativeCleanupEvent& add_event(std::vector<std::string> ids, std::string asset_id = "asset-A") {
    // The event id is fixed, so a test should add one event at most; a second would carry the same
    // id.
    state::NativeCleanupEvent e;
    e.cleanup_event_id = "cleanup-1";
    e.device_id = "phone-1";
    e.asset_id = std::move(asset_id);
    e.resource_ids = std::move(ids);
    return state_.cleanup_events.emplace_back(std::move(e));
  }
  // Puts the resource in the asset that add_event names by default. The file name is changed after
  // the file was written, so the disk still holds <id>.jpg while the record says something else;
  // final_path is what links the two.
  state::NativeResource& asset_file(const std::string& id, std::string_view content, const std::string& filename) {
    state::NativeResource& r = stored(id, content);
    r.asset_id = "asset-A";
    r.filename = filename;
    return r;
  }
};

TEST_F(RestoreTest, ManifestKeepsOrderAndRepeats) {
  asset_file("photo", kTen, "IMG_1.JPG");
  asset_file("noext", "abc", "README");
  // The photo is listed twice on purpose. Both mentions count, so there are 3 resources and 10 + 3
  // + 10 = 23 bytes.
  add_event({"photo", "noext", "photo"});
  auto manifest = restore_manifest(state_, "cleanup-1", "phone-1");
  ASSERT_TRUE(manifest.has_value()) << manifest.error().message;
  EXPECT_EQ((*manifest)["resource_count"], 3);
  EXPECT_EQ((*manifest)["total_bytes"], 23);
  const json& items = (*manifest)["resources"];
  // The extension is the lower-cased end of the recorded file name "IMG_1.JPG"; a name with no dot
  // gives "unknown".
  EXPECT_EQ(items[0]["extension"], "jpg");
  EXPECT_EQ(items[1]["extension"], "unknown");
  EXPECT_EQ(items[2]["resource_id"], "photo");
  EXPECT_EQ(items[0]["download_path"], "/api/v1/restore-events/cleanup-1/resources/photo/download");
  EXPECT_EQ(items[0].size(), 9u);
  EXPECT_EQ(manifest->size(), 12u);

  // Another phone's event is answered as not found, not as forbidden. The download gives one
  // message both for a foreign phone and for a resource the event does not list.
  EXPECT_EQ(restore_manifest(state_, "cleanup-1", "phone-2").error().message, "restore event not found");
  EXPECT_EQ(download_restore_resource(state_, "cleanup-1", "photo", "phone-2").error().message,
            "restore event resource not found");
  EXPECT_EQ(download_restore_resource(state_, "cleanup-1", "other", "phone-1").error().message,
            "restore event resource not found");
}

TEST_F(RestoreTest, DownloadStreamsTheCheckedFile) {
  // A DNG is refused as a preview but can be restored, since a download does not depend on what
  // can be shown.
  state::NativeResource& r = asset_file("photo", kTen, "IMG_1.DNG");
  r.media_type = "IMAGE/DNG ";
  add_event({"photo"});
  auto reply = download_restore_resource(state_, "cleanup-1", "photo", "phone-1");
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->content_type, "image/dng");
  // The file is sent as an attachment, without the Accept-Ranges header that previews have.
  EXPECT_EQ(reply->headers, (std::vector<std::pair<std::string, std::string>>{
                                {"Content-Disposition", "attachment"}, {"X-Content-Type-Options", "nosniff"}}));
  EXPECT_EQ(body_of(*reply), kTen);
  // With no subtype the generic binary type is used. Unlike the preview, this function is given no
  // file name to fall back on.
  EXPECT_EQ(restore_content_type("image"), "application/octet-stream");
}

TEST_F(RestoreTest, EdgeCases) {
  state::NativeResource& r = asset_file("photo", kTen, "IMG_1.JPG");
  add_event({"photo"});
  std::filesystem::remove(*r.final_path);
  // A folder in place of the file is reported by the manifest as a size mismatch, where the
  // preview has a separate message for things that are not regular files.
  std::filesystem::create_directory(*r.final_path);
  EXPECT_EQ(restore_manifest(state_, "cleanup-1", "phone-1").error().message,
            "restore resource size no longer matches the verified backup");
  std::filesystem::remove(*r.final_path);
  testing::write_file(*r.final_path, kTen);
  // The event, the resource and its file are all still there, so the missing upload is the sole
  // cause. The manifest and the download word this error differently.
  state_.uploads.erase("upload-1");
  EXPECT_EQ(restore_manifest(state_, "cleanup-1", "phone-1").error().message, "restore resource upload not found");
  EXPECT_EQ(download_restore_resource(state_, "cleanup-1", "photo", "phone-1").error().message, "upload not found");
}

// The check takes a JSON row instead of a resource record, so besides the file it must cope with
// null paths and sizes of the wrong type.
TEST(CheckVerifiedVideoSource, Table) {
  testing::TempDir dir;
  // The upper-case extension shows that the format is matched without regard to case; this is the
  // clip that the accepted row uses.
  testing::write_file(dir / "clip.MP4", kTen);
  testing::write_file(dir / "clip.avi", kTen);
  testing::write_file(dir / "empty.mov", "");
  std::filesystem::create_directory(dir / "folder.mov");
  struct Case {
    json row;
    std::string error;  // empty: accepted
  };
  const std::string mp4 = (dir / "clip.MP4").string();
  // An empty video is refused although its recorded size of 0 agrees with the file. The size must
  // also be a JSON integer: 10.0 and "10" both fail against a ten-byte file. The folder passes the
  // extension check and is then stopped with the size message.
  const Case cases[] = {
      {json{{"final_path", nullptr}, {"size", 10}}, "verified video has no file"},
      {json{{"final_path", ""}, {"size", 10}}, "verified video has no file"},
      {json{{"final_path", (dir / "gone.mov").string()}, {"size", 10}}, "verified video file is missing"},
      {json{{"final_path", (dir / "clip.avi").string()}, {"size", 10}}, "video format is unavailable in the preview player"},
      {json{{"final_path", mp4}, {"size", 10}}, ""},
      {json{{"final_path", (dir / "empty.mov").string()}, {"size", 0}}, "video no longer matches the verified backup size"},
      {json{{"final_path", mp4}, {"size", 10.0}}, "video no longer matches the verified backup size"},
      {json{{"final_path", mp4}, {"size", "10"}}, "video no longer matches the verified backup size"},
      {json{{"final_path", (dir / "folder.mov").string()}, {"size", 4096}}, "video no longer matches the verified backup size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row.dump());
    auto checked = check_verified_video_source(c.row);
    if (c.error.empty()) {
      ASSERT_TRUE(checked.has_value()) << checked.error();
      // The result is the canonical path, so the expected side is resolved as well; the temporary
      // folder may itself be reached through a link.
      EXPECT_EQ(*checked, std::filesystem::canonical(mp4));
    } else {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace corvanta::native_receiver::uploads
