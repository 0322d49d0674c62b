/*
 * Tests helpers that do not depend on each other: percent encoding, the checks on identifiers, and
 * the display of paths whose bytes are not valid UTF-8. Both identifier checks return the trimmed
 * text or an error with status 400; the second adds limits for names used as a path component.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "native_receiver/state/identifier.h"
#include "native_receiver/state/path_text.h"
#include "native_receiver/state/percent_encoding.h"
#include "support/expected_matchers.h"

namespace corvanta::native_receiver::state {
namespace {

TEST(PercentEncodeTest, KeepsUnreservedAndEncodesEveryOtherByte) {
  struct Case {
    std::string_view in, out;
  };
  // The case with a NUL byte gives its length, since a plain literal would end at that byte.
  for (const Case& c : {
           Case{"a-Z_0.9~ ", "a-Z_0.9~%20"},
           Case{"\u00E9", "%C3%A9"},
           Case{"a/b?c=d&e+f%", "a%2Fb%3Fc%3Dd%26e%2Bf%25"},
           Case{std::string_view("\x00\xFF", 2), "%00%FF"},
           Case{"", ""},
       }) {
    EXPECT_EQ(percent_encode(c.in), c.out) << c.in;
  }
}

TEST(ValidateIdentifierTest, AcceptsTheTrimmedRuleAndRefusesTheRest) {
  EXPECT_THAT(validate_identifier("  abc.DEF-1_2\t", "device_id"), IsOkAndHolds("abc.DEF-1_2"));
  EXPECT_THAT(validate_identifier("\u00A0x\u3000", "device_id"), IsOkAndHolds("x"));
  std::string longest(500, 'a');
  // The limit of 500 applies after trimming: 502 characters go in and 500 come out.
  EXPECT_THAT(validate_identifier(" " + longest + " ", "device_id"), IsOkAndHolds(longest));

  // The length 3 keeps the NUL inside the text. The é is a letter, yet only ASCII is accepted.
  for (std::string bad : {std::string(""), std::string("   "), std::string("a b"),
                          std::string("a/b"), std::string(501, 'a'), std::string("\u00E9"),
                          std::string("a\0b", 3), std::string("..\\x")}) {
    auto result = validate_identifier(bad, "client_device_id");
    ASSERT_FALSE(result) << bad;
    EXPECT_EQ(result.error().message, "client_device_id is invalid");
    EXPECT_EQ(result.error().status, 400);
    EXPECT_FALSE(result.error().code.has_value());
  }
}

TEST(ValidatePathIdentifierTest, RefusesDotNamesAndOverlongComponents) {
  EXPECT_THAT(validate_path_identifier(" res.1 ", "resource_id"), IsOkAndHolds("res.1"));
  EXPECT_THAT(validate_path_identifier("...a", "resource_id"), IsOkAndHolds("...a"));
  // 255 bytes is the usual file system limit for one name, well below the 500 allowed for other
  // identifiers.
  std::string longest(255, 'a');
  EXPECT_THAT(validate_path_identifier(longest, "resource_id"), IsOkAndHolds(longest));

  // Names made only of dots are refused, also after trimming, while "...a" above passes.
  for (std::string bad : {std::string("."), std::string(".."), std::string(" ... "),
                          std::string(256, 'a'), std::string("a/b"), std::string("")}) {
    auto result = validate_path_identifier(bad, "upload_id");
    ASSERT_FALSE(result) << bad;
    EXPECT_EQ(result.error().message, "upload_id is invalid");
    EXPECT_EQ(result.error().status, 400);
  }
}

TEST(PathTextTest, InvalidUtf8ShowsAsReplacementCharacters) {
  struct Case {
    std::string_view in, out;
  };
  // E0 80, ED A0 and F4 90 cannot begin a character, so each of their bytes gets its own mark. F0
  // 9F 98 is a good beginning cut short by the x, so its three bytes share one.
  for (const Case& c : {
           Case{"caf\u00E9/\U0001F600", "caf\u00E9/\U0001F600"},
           Case{"a\xFFz", "a\uFFFDz"},
           Case{"\x80", "\uFFFD"},
           Case{"\xE2\x82", "\uFFFD"},                            // truncated: one maximal subpart
           Case{"\xE0\x80\x80", "\uFFFD\uFFFD\uFFFD"},            // overlong
           Case{"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},            // surrogate
           Case{"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
           Case{"\xF0\x9F\x98x", "\uFFFDx"},
       }) {
    EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
    // A replacement changes the text, so input and output are equal just when the input was valid.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
  EXPECT_EQ(display_path(std::filesystem::path("/tmp/bad\xC3name")), "/tmp/bad\uFFFDname");
}

}  // namespace
}  // namespace corvanta::native_receiver::state
