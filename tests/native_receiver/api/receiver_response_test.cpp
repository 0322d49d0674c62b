#include "native_receiver/api/receiver_response.h"

#include <gtest/gtest.h>

namespace corvanta::native_receiver::api {
namespace {

std::string body_text(const ReceiverResponse& r) { return std::string(r.body.begin(), r.body.end()); }

TEST(ReceiverResponseTest, ErrorWithoutCodeHasOneMember) {
  ReceiverResponse r = api_error_response(api_error_not_found("upload not found"));
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.reason, "Not Found");
  EXPECT_EQ(r.content_type, "application/json; charset=utf-8");
  EXPECT_EQ(body_text(r), "{\n  \"error\": \"upload not found\"\n}");
}

TEST(ReceiverResponseTest, ErrorCodeFollowsTheMessage) {
  ApiError e{"The backup folder is unavailable.", "backup_storage_unavailable", 503};
  ReceiverResponse r = api_error_response(std::move(e));
  EXPECT_EQ(r.reason, "Service Unavailable");
  EXPECT_EQ(body_text(r),
            "{\n  \"error\": \"The backup folder is unavailable.\",\n"
            "  \"error_code\": \"backup_storage_unavailable\"\n}");
}

TEST(ReceiverResponseTest, ReasonPhrases) {
  for (auto [status, reason] : {std::pair<int, std::string_view>{200, "OK"},
                                {206, "Partial Content"},
                                {416, "Range Not Satisfiable"},
                                {431, "Request Header Fields Too Large"},
                                {507, "Insufficient Storage"},
                                {429, "Internal Server Error"},
                                {500, "Internal Server Error"},
                                {418, "Internal Server Error"}}) {
    EXPECT_EQ(reason_phrase(static_cast<std::uint16_t>(status)), reason) << status;
  }
}

TEST(ReceiverResponseTest, PrettyJsonSortsKeysEscapesAndKeepsUtf8) {
  nlohmann::json v = {{"status", "ok"}, {"service", "a\"b\nc"}, {"name", "Café"},
                      {"n", 1}, {"f", 1.0}, {"list", nlohmann::json::array()},
                      {"obj", nlohmann::json::object()}};
  EXPECT_EQ(pretty_json(v),
            "{\n  \"f\": 1.0,\n  \"list\": [],\n  \"n\": 1,\n  \"name\": \"Café\",\n"
            "  \"obj\": {},\n  \"service\": \"a\\\"b\\nc\",\n  \"status\": \"ok\"\n}");
}

TEST(ReceiverResponseTest, InvalidUtf8IsReplacedAndTheMessageSurvives) {
  // A parser's message that quotes the raw bytes it choked on: a lone byte, a cut
  // sequence and an overlong form, each around valid text.
  const ReceiverResponse r =
      api_error_response(api_error_bad_request("invalid JSON: last read: '\"\xFF' near \xE2\x82 or \xC0\xAF é"));
  EXPECT_EQ(r.status, 400);
  const std::string body = body_text(r);
  EXPECT_EQ(body, "{\n  \"error\": \"invalid JSON: last read: '\\\"\xEF\xBF\xBD' near \xEF\xBF\xBD or "
                  "\xEF\xBF\xBD\xEF\xBF\xBD é\"\n}");
  EXPECT_EQ(nlohmann::json::parse(body)["error"].get<std::string>().substr(0, 12), "invalid JSON");
}

TEST(ReceiverResponseTest, FileRangeSetsContentLength) {
  ReceiverResponse r;
  r.file = FileRange{"/tmp/x", 10, 42, nullptr};
  EXPECT_EQ(r.content_length(), 42u);
}

}  // namespace
}  // namespace corvanta::native_receiver::api
