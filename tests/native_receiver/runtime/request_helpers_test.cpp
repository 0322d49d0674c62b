/*
 * Pins down the small helpers a request handler leans on: reading the body as JSON, picking and
 * reading a query parameter, and demanding an identity. Each helper is called directly, without a
 * router or shared state. A bad body or identity comes back as an error with status and message,
 * while a bad query value silently turns into nothing or 0.
 */
#include "native_receiver/runtime/request_helpers.h"

#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "native_receiver/runtime/route_table.h"

namespace corvanta::native_receiver::runtime {
namespace {

using ::testing::StartsWith;

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(RequestHelpersTest, JsonBodyIsOneStrictValue) {
  EXPECT_EQ(*parse_json_body(bytes("{\"b\":1,\"a\":[true,null]}")),
            (nlohmann::json{{"a", {true, nullptr}}, {"b", 1}}));
  // A bare scalar is a whole body, and white space around it is allowed; the second value in "{}
  // {}" below is not.
  EXPECT_EQ(*parse_json_body(bytes(" 7 ")), nlohmann::json(7));
  for (const std::string_view bad : {"", "{", "{} {}", "nul", "\xff"}) {
    auto parsed = parse_json_body(bytes(bad));
    ASSERT_FALSE(parsed.has_value()) << bad;
    EXPECT_EQ(parsed.error().status, 400);
    EXPECT_THAT(parsed.error().message, StartsWith("invalid JSON: ")) << bad;
    EXPECT_GT(parsed.error().message.size(), std::string_view("invalid JSON: ").size());
  }
}

TEST(RequestHelpersTest, JsonBodyNestingIsLimited) {
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  // 127 nested arrays are the deepest that pass; one more is refused as a 400 like other malformed
  // input.
  EXPECT_TRUE(parse_json_body(bytes(nested(127))).has_value());
  auto deep = parse_json_body(bytes(nested(128)));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().status, 400);
  EXPECT_THAT(deep.error().message, StartsWith("invalid JSON: "));
  // Far beyond the limit the reader stops early instead of exhausting the stack.
  EXPECT_FALSE(parse_json_body(bytes(nested(1'000'000))).has_value());
}

TEST(RequestHelpersTest, QueryParameterDecodesAndTakesTheFirstPair) {
  struct Case {
    std::string_view target;
    std::optional<std::string> value;
  };
  // Names are decoded before they are compared, so off%73et is offset, and decoding happens once:
  // %2B gives a plus sign, not a blank.
  const Case cases[] = {
      {"/x?offset=5", "5"},
      {"/x?a=1&offset=+5", " 5"},  // "+" is a blank
      {"/x?offset=a+b%20c", "a b c"},
      {"/x?off%73et=%2B7", "+7"},
      {"/x?offset=%20%207%20", "  7 "},          // untrimmed once something is left
      {"/x?offset=%20&offset=5", std::nullopt},  // the first pair decides
      {"/x?offset=&offset=5", std::nullopt},
      {"/x?offset", std::nullopt},
      {"/x?&&offset=9&", "9"},
      {"/x?offsetx=1", std::nullopt},
      {"/x?offset=5#offset=6", "5"},
      {"/x#?offset=5", std::nullopt},
      {"/x", std::nullopt},
      {"/x?offset=%E2%80%83", std::nullopt},  // Unicode white space only
  };
  for (const Case& c : cases) {
    auto url = resolve_request_target(c.target);
    ASSERT_TRUE(url.has_value()) << c.target;
    EXPECT_EQ(query_parameter(*url, "offset"), c.value) << c.target;
  }
}

TEST(RequestHelpersTest, OffsetQuery) {
  EXPECT_EQ(parse_offset_query("0"), 0u);
  EXPECT_EQ(parse_offset_query("+5"), 5u);
  EXPECT_EQ(parse_offset_query("007"), 7u);
  EXPECT_EQ(parse_offset_query("18446744073709551615"), 18446744073709551615u);
  // A refused text reads as 0, so a caller cannot tell it from a real 0. The decoded "+5" of a
  // query is " 5" and falls here too; 18446744073709551616 is one above the 64-bit maximum.
  for (const std::string bad : {"", " ", " 5", "5 ", "-1", "-0", "+", "++5", "abc", "5x", "0x10",
                                "18446744073709551616", "99999999999999999999"}) {
    EXPECT_EQ(parse_offset_query(bad), 0u) << bad;
  }
}

TEST(RequestHelpersTest, IdentityGuards) {
  EXPECT_EQ(*require_client("phone-1"), "phone-1");
  auto missing = require_client(std::nullopt);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().status, 401);
  EXPECT_EQ(missing.error().message, "authorization token is required");

  EXPECT_EQ(*require_desktop_session("desktop-ui"), "desktop-ui");
  auto none = require_desktop_session(std::nullopt);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().status, 401);
  // A client other than the exact desktop id gets 403, while no client at all gets 401; letter
  // case and a trailing blank count as differences.
  for (const std::string other : {"phone-1", "Desktop-UI", "desktop-ui "}) {
    auto refused = require_desktop_session(other);
    ASSERT_FALSE(refused.has_value()) << other;
    EXPECT_EQ(refused.error().status, 403);
    EXPECT_EQ(refused.error().message,
              "only the local Desktop session can audit the backup library");
    EXPECT_FALSE(refused.error().code.has_value());
  }
}

}  // namespace
}  // namespace corvanta::native_receiver::runtime
