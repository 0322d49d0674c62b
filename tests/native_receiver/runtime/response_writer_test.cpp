/*
 * Checks what a response looks like on the wire, with an in-memory stream taking the output. Heads
 * are compared byte for byte; bodies come either from memory or from a range of a file in a
 * temporary directory. Failures differ in when they occur: a bad header is refused before anything
 * is written, while a missing or short file is reported as an I/O error.
 */
#include "native_receiver/runtime/response_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/expected_matchers.h"
#include "support/memory_stream.h"
#include "support/temp_dir.h"

namespace corvanta::native_receiver::runtime {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;

class ResponseWriterTest : public ::testing::Test {
 protected:
  api::ReceiverResponse file_response(std::uint64_t offset, std::uint64_t length) {
    api::ReceiverResponse r;
    r.status = 206;
    r.reason = api::reason_phrase(206);
    r.content_type = "image/jpeg";
    r.file = api::FileRange{dir_ / "media.bin", offset, length, nullptr};
    return r;
  }
  std::string body_of(const std::string& out) { return out.substr(out.find("\r\n\r\n") + 4); }

  testing::TempDir dir_;
  testing::MemoryStream stream_;
};

TEST_F(ResponseWriterTest, HeadLinesInOrder) {
  api::ReceiverResponse r = api::json_response(200, {{"a", 1}});
  r.headers = {{"Cache-Control", "private"}, {"X-Extra", "1"}};
  // The JSON body, indented over three lines, makes 12 bytes. Extra headers follow the fixed ones
  // and do not replace them, so Cache-Control appears twice.
  EXPECT_EQ(write_response_head(r, false),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: 12\r\n"
            "Cache-Control: no-store\r\nConnection: close\r\nCache-Control: private\r\nX-Extra: 1\r\n\r\n");
  ASSERT_OK(write_response(r, stream_, true));
  EXPECT_THAT(stream_.output(), HasSubstr("Connection: keep-alive\r\n"));
  EXPECT_THAT(stream_.output(), EndsWith("\r\n\r\n{\n  \"a\": 1\n}"));
}

TEST_F(ResponseWriterTest, FileRangeStreamsAcrossPieces) {
  std::string contents(kFileStreamPiece + 10, 'x');
  contents[3] = 'S';
  contents[kFileStreamPiece + 3] = 'E';
  testing::write_file(dir_ / "media.bin", contents);
  // The range is one byte longer than a piece, from index 3 to kFileStreamPiece + 3, so S is its
  // first byte, E its last, and E needs a second piece.
  ASSERT_OK(write_response(file_response(3, kFileStreamPiece + 1), stream_, true));
  const std::string out = stream_.output();
  EXPECT_THAT(out, HasSubstr("Content-Length: 1048577\r\n"));
  EXPECT_EQ(body_of(out), contents.substr(3, kFileStreamPiece + 1));
}

TEST_F(ResponseWriterTest, ShortOrMissingFile) {
  // A range of no bytes still needs the file to exist.
  auto missing = write_response(file_response(0, 0), stream_, true);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, platform::IoErrorKind::NotFound);

  testing::write_file(dir_ / "media.bin", "abc");
  EXPECT_OK(write_response(file_response(3, 0), stream_, true));
  // Offset 3 is the end of the three bytes: asking for none there succeeds, asking for one is an
  // early end.
  auto past_end = write_response(file_response(3, 1), stream_, true);
  ASSERT_FALSE(past_end.has_value());
  EXPECT_EQ(past_end.error().message, "restore file changed while streaming");
  EXPECT_EQ(past_end.error().kind, platform::IoErrorKind::UnexpectedEof);
}

TEST_F(ResponseWriterTest, RefusesHeadersThatCouldSplitTheHead) {
  const std::vector<std::pair<std::string, std::string>> unsafe = {
      {"Content-Disposition", "attachment; filename=\"a\r\nX: y\""},
      {"X-Name", "line\nbreak"},
      {"X-Name", std::string("nul\0byte", 8)},
      {"X-Name", "del\x7f"},
      {"Bad Name", "v"},
      {"Bad:Name", "v"},
      {"", "v"},
  };
  for (const auto& header : unsafe) {
    api::ReceiverResponse r = api::json_response(200, {});
    r.headers = {header};
    EXPECT_FALSE(response_head_is_safe(r)) << header.first;
    auto result = write_response(r, stream_, true);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "invalid response header");
  }
  // The stream is shared by all the rounds above, so one byte written before a refusal would show
  // here.
  EXPECT_EQ(stream_.output(), "");
  api::ReceiverResponse ok = api::json_response(200, {});
  // Bytes above 0x7f and a tab are allowed in a value, unlike the control characters above.
  ok.headers = {{"Content-Disposition", "inline; filename=\"\xc3\xa9t\xc3\xa9\tx.jpg\""}};
  EXPECT_TRUE(response_head_is_safe(ok));
}

}  // namespace
}  // namespace corvanta::native_receiver::runtime
