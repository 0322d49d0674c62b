/*
 * Sends chunks of one 25-byte resource to write_chunk and follows them through the reply, the
 * staging file, the log and the shared state. A chunk is checked against caller, upload, resource
 * and committed byte count, then written and synced, and only then counted. A failure on the way
 * leaves the count as it was, so the client can send the same chunk again. Later tests reload the
 * state from disk, break off a request body and go through the router.
 */
#include "native_receiver/uploads/chunk_write.h"

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "native_receiver/runtime/receiver_state_load.h"
#include "native_receiver/runtime/router.h"
#include "upload_fixture.h"

namespace corvanta::native_receiver::uploads {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::bytes_of;
using testing::kOtherPhoneToken;
using testing::kPhoneToken;
using testing::kUploadId;

// No character occurs twice, so a chunk written at the wrong place shows in the comparison.
constexpr std::string_view kContent = "0123456789abcdefghijKLMNO";  // 25 bytes

class ChunkWriteTest : public testing::UploadFixture {
 protected:
  ChunkWriteTest() { add_resource("res-1", kContent); }

  // The defaults form a valid request from the paired phone, so a test spells out only the part it
  // wants to be wrong.
  api::ReceiverResponse put(std::uint64_t offset, std::string_view bytes,
                                std::optional<std::string_view> token = kPhoneToken,
                                std::string_view upload = kUploadId,
                                std::string_view resource_id = "res-1") {
    return write_chunk(shared_, token, upload, resource_id, offset, bytes_of(bytes));
  }

  void expect_reply(const api::ReceiverResponse& response, std::uint64_t received,
                    std::string_view status) {
    // Prints the body on failure, since an error reply carries its reason there.
    ASSERT_EQ(response.status, 200) << testing::body_json(response).dump();
    EXPECT_EQ(testing::body_json(response),
              (nlohmann::json{{"received_bytes", received}, {"resource_id", "res-1"},
                              {"size", kContent.size()}, {"status", status}}));
  }

  void expect_error(const api::ReceiverResponse& response, int status, std::string_view message) {
    EXPECT_EQ(response.status, status);
    // A reply without an error member compares as empty text, so the check fails with a plain
    // mismatch.
    EXPECT_EQ(testing::body_json(response).value("error", ""), message);
  }

  std::string staged() { return corvanta::testing::read_file(staging_path(kUploadId, "res-1")); }
};

TEST_F(ChunkWriteTest, ChunksOfVaryingSizeEndingShortFillTheStagingFile) {
  expect_reply(put(0, kContent.substr(0, 10)), 10, "uploading");
  expect_reply(put(10, kContent.substr(10, 12)), 22, "uploading");
  // Offsets 0, 10 and 22 each start where the last chunk ended, and 22 + 3 = 25. The status stays
  // "uploading" although all bytes are in: the last chunk does not finish the resource.
  expect_reply(put(22, kContent.substr(22)), 25, "uploading");
  EXPECT_EQ(staged(), kContent);
  state::NativeResource stored = resource("res-1");
  EXPECT_EQ(stored.last_saved_received_bytes, 25u);
  EXPECT_EQ(stored.started_at, "2025-11-02T08:00:00Z");
  // An entry left behind would make the next chunk be refused as busy.
  with_state([](state::NativeReceiverState& state) { EXPECT_TRUE(state.chunk_writes_in_progress.empty()); });
  EXPECT_THAT(receiver_log(), HasSubstr("write_chunk_commit upload_id=upload-1 resource_id=res-1 offset=22 "
                                        "chunk_bytes=3 received_bytes=25 size=25 status=uploading "
                                        "bytes_per_second=0.00"));
}

TEST_F(ChunkWriteTest, RepeatedChunkIsAcknowledgedWithoutWriting) {
  expect_reply(put(0, kContent.substr(0, 10)), 10, "uploading");
  // Different bytes at a committed offset must not reach the file.
  expect_reply(put(0, "XXXXXXXXXXXXXXX"), 10, "uploading");
  // The second chunk ran to byte 15, past the 10 committed, and still none of it is kept. An
  // offset below the count makes the whole chunk a repeat, and the reply tells the client where to
  // go on.
  EXPECT_EQ(staged(), kContent.substr(0, 10));
  EXPECT_THAT(receiver_log(), HasSubstr("write_chunk_prepare_duplicate_ack upload_id=upload-1 "
                                        "resource_id=res-1 offset=0 chunk_bytes=15 "
                                        "received_bytes=10 status=uploading"));
}

TEST_F(ChunkWriteTest, OffsetsOutsideTheContiguousEndAreRefused) {
  expect_reply(put(0, kContent.substr(0, 10)), 10, "uploading");
  // The committed end is 10, so bytes at 12 would leave a gap of two.
  expect_error(put(12, "ab"), 400, "chunk offset is not contiguous");
  // 10 + 16 = 26, one byte past the size.
  expect_error(put(10, std::string(16, 'x')), 400, "chunk offset is outside resource size");
  expect_error(put(26, ""), 400, "chunk offset is outside resource size");
  // Offset 5 would count as a repeat, but 5 + 21 = 26 is past the end: the size check comes before
  // the acknowledgement.
  expect_error(put(5, std::string(21, 'x')), 400, "chunk offset is outside resource size");
  EXPECT_EQ(resource("res-1").received_bytes, 10u);
}

TEST_F(ChunkWriteTest, CallersOtherThanTheUploadsDeviceAreRefused) {
  expect_error(put(0, "ab", std::nullopt), 401, "authorization token is required");
  // An unknown token gets the same answer as none; 403 is kept for a phone that is paired but does
  // not own the upload.
  expect_error(put(0, "ab", "Bearer cvt_unknown"), 401, "authorization token is required");
  expect_error(put(0, "ab", kOtherPhoneToken), 403, "upload does not belong to paired device");
  expect_error(put(0, "ab", kPhoneToken, "upload-x"), 404, "upload not found");
  expect_error(put(0, "ab", kPhoneToken, kUploadId, "res-x"), 404, "resource not found");
  // None of the refused calls may have created the staging file.
  EXPECT_FALSE(std::filesystem::exists(staging_path(kUploadId, "res-1")));
}

TEST_F(ChunkWriteTest, BusyResourceIsRefusedButDuplicatesAreStillAcknowledged) {
  expect_reply(put(0, kContent.substr(0, 10)), 10, "uploading");
  // Stands in for a second write of res-1 that is still running.
  with_state([](state::NativeReceiverState& state) { state.chunk_writes_in_progress["res-1"] = {"another device", 10, nullptr}; });
  expect_error(put(10, "ab"), 503, "a chunk for this resource is still being written");
  // A repeat writes nothing, so it need not wait for the running write.
  expect_reply(put(0, "ab"), 10, "uploading");
}

TEST_F(ChunkWriteTest, FailedSyncCountsNothingAndTheResentChunkIsSyncedAgain) {
  expect_reply(put(0, kContent.substr(0, 10)), 10, "uploading");
  // Just the next sync fails; the one for the resent chunk goes through.
  env_.failing_syncs = 1;
  expect_error(put(10, kContent.substr(10)), 500, "unable to sync chunk: Input/output error (os error 5)");
  // The bytes may already be in the file, but without a sync they could be lost in a crash, so
  // they must not be counted.
  EXPECT_EQ(resource("res-1").received_bytes, 10u);
  with_state([](state::NativeReceiverState& state) { EXPECT_TRUE(state.chunk_writes_in_progress.empty()); });
  EXPECT_THAT(receiver_log(), HasSubstr("write_chunk_file_failed upload_id=upload-1 resource_id=res-1 "
                                        "offset=10 chunk_bytes=15 error=unable to sync chunk"));
  // The same bytes again: the chunk is written and synced anew, then counted.
  expect_reply(put(10, kContent.substr(10)), 25, "uploading");
  EXPECT_EQ(staged(), kContent);
}

TEST_F(ChunkWriteTest, ChunkOfAResourceRemovedDuringTheWriteIsDroppedWithItsFile) {
  // Runs in the middle of the write, after the checks have passed. The resource must therefore be
  // looked up again after the sync, not taken from the earlier check.
  env_.during_sync = [this] {
    with_state([](state::NativeReceiverState& state) {
      state.resources.erase("res-1");
      state.uploads.erase(std::string(kUploadId));
    });
  };
  expect_error(put(0, kContent.substr(0, 10)), 404, "resource not found");
  EXPECT_FALSE(std::filesystem::exists(staging_path(kUploadId, "res-1")));
  // The upload's folder held nothing else and goes with the file.
  EXPECT_FALSE(std::filesystem::exists(staging_path(kUploadId, "res-1").parent_path()));
  EXPECT_THAT(receiver_log(), HasSubstr("write_chunk_orphan_removed upload_id=upload-1 resource_id=res-1 "
                                        "offset=0 chunk_bytes=10"));
}

TEST_F(ChunkWriteTest, UploadResumesFromTheCommittedCountAfterARestart) {
  expect_reply(put(0, kContent.substr(0, 10)), 10, "uploading");
  expect_reply(put(10, kContent.substr(10, 5)), 15, "uploading");
  // Drops the old state first, so what is loaded next can come only from disk.
  shared_.reset();
  auto loaded = runtime::load_native_receiver_state("https://127.0.0.1:1", root(), state::staging_dir(root()),
                                                  "Desk", "Space", std::nullopt, "yyyy-mm");
  ASSERT_OK(loaded);
  EXPECT_EQ(loaded->resources.at("res-1").received_bytes, 15u);
  // The device tokens are stored; the loaded state serves the rest of the upload.
  shared_ = std::make_shared<state::ReceiverStateCell>(std::in_place, std::move(*loaded));
  // Offset 10 lies below the 15 restored bytes, so this is a repeat and the "x" must not reach the
  // file.
  expect_reply(put(10, "x"), 15, "uploading");
  expect_reply(put(15, kContent.substr(15)), 25, "uploading");
  EXPECT_EQ(staged(), kContent);
}

// A body of declared length that hands out `bytes` a few at a time and then
// fails, as a client that goes away midway does; counts the reads it served.
class CutBody final : public api::RequestBody {
 public:
  CutBody(std::string_view bytes, std::uint64_t declared) : bytes_(bytes), declared_(declared) {}
  // Reports the declared length, which may be more than read ever delivers.
  std::uint64_t size() const override { return declared_; }
  std::expected<std::size_t, api::ApiError> read(std::span<std::uint8_t> out) override {
    // Counts the failing read too, so 0 means that the body was not touched at all.
    ++reads;
    if (position_ == bytes_.size()) {
      return std::unexpected(api::api_error_bad_request("client closed request body early"));
    }
    // At most 3 bytes a time, so the caller has to loop: with room enough, 7 bytes come as 3, 3
    // and 1, and the fourth read fails.
    const std::size_t n = std::min({out.size(), bytes_.size() - position_, std::size_t{3}});
    std::copy_n(bytes_.data() + position_, n, out.data());
    position_ += n;
    return n;
  }
  int reads = 0;

 private:
  // Only a view, so the text must outlive the body; the tests pass parts of the constant kContent.
  std::string_view bytes_;
  std::uint64_t declared_;
  std::size_t position_ = 0;
};

TEST_F(ChunkWriteTest, BodyThatStopsMidwayCountsNothingAndTheResendIsAccepted) {
  expect_reply(put(0, kContent.substr(0, 10)), 10, "uploading");
  // Declares 15 bytes but delivers 7.
  CutBody cut(kContent.substr(10, 7), 15);
  expect_error(write_chunk(shared_, kPhoneToken, kUploadId, "res-1", 10, cut), 400,
               "client closed request body early");
  EXPECT_EQ(resource("res-1").received_bytes, 10u);
  with_state([](state::NativeReceiverState& state) { EXPECT_TRUE(state.chunk_writes_in_progress.empty()); });
  EXPECT_THAT(receiver_log(), HasSubstr("write_chunk_file_failed upload_id=upload-1 resource_id=res-1 "
                                        "offset=10 chunk_bytes=15 error=client closed request body early"));
  // Starts again at 10, not at 17, and overwrites whatever the broken attempt left in the file.
  expect_reply(put(10, kContent.substr(10)), 25, "uploading");
  EXPECT_EQ(staged(), kContent);
}

// The checks come from the head: a refused or already committed chunk is
// answered without a byte of its body being read.
TEST_F(ChunkWriteTest, RefusedChunkIsAnsweredWithoutReadingItsBody) {
  expect_reply(put(0, kContent.substr(0, 10)), 10, "uploading");
  struct Case {
    std::optional<std::string_view> token;
    std::uint64_t offset;
    int status;
  };
  // The last case is a repeat at offset 0: it succeeds with 200, and its body is left unread as
  // well.
  for (const Case& c : {Case{std::nullopt, 10, 401}, Case{kOtherPhoneToken, 10, 403}, Case{kPhoneToken, 12, 400},
                        Case{kPhoneToken, 0, 200}}) {
    // A new body for each case, so the read count starts at 0.
    CutBody body(kContent.substr(0, 5), 5);
    EXPECT_EQ(write_chunk(shared_, c.token, kUploadId, "res-1", c.offset, body).status, c.status) << c.offset;
    EXPECT_EQ(body.reads, 0) << c.status;
  }
  EXPECT_EQ(resource("res-1").received_bytes, 10u);
}

TEST_F(ChunkWriteTest, RouterHandsTheChunkWithItsOffsetToTheHandler) {
  auto put_route = [this](std::string target, std::string_view bytes) {
    api::ReceiverRequest request{"PUT", std::move(target), {}, {bytes.begin(), bytes.end()}};
    request.headers["authorization"] = std::string(kPhoneToken);
    return runtime::route_request(std::move(request), shared_, "192.168.1.20:50000");
  };
  // Without an offset in the query the chunk is taken to start at 0.
  expect_reply(put_route("/api/v1/uploads/upload-1/resources/res-1/chunk", kContent.substr(0, 5)), 5,
               "uploading");
  // Continues at 5, which works only if the router passes the query value on; an offset of 0 would
  // be answered as a repeat with 5 bytes.
  expect_reply(put_route("/api/v1/uploads/upload-1/resources/res-1/chunk?offset=5", kContent.substr(5)),
               25, "uploading");
  EXPECT_EQ(staged(), kContent);
}

}  // namespace
}  // namespace corvanta::native_receiver::uploads
