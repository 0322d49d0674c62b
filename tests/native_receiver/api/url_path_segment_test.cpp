/*
 * Checks that validate_url_path_segment trims whitespace at both ends, Unicode spaces included,
 * and gives one fixed error for empty text or a character outside the allowed set.
 */
#include "native_receiver/api/url_path_segment.h"

#include <gtest/gtest.h>

#include "support/expected_matchers.h"

namespace corvanta::native_receiver::api {
namespace {

TEST(UrlPathSegmentTest, TrimsAndKeepsTheAllowedCharacters) {
  EXPECT_THAT(validate_url_path_segment("  phone-1 \t"), IsOkAndHolds(std::string("phone-1")));
  EXPECT_THAT(validate_url_path_segment("\u00a0Az09-._\u3000"), IsOkAndHolds(std::string("Az09-._")));
}

TEST(UrlPathSegmentTest, RefusesEmptyAndEveryOtherCharacter) {
  // Trimming touches just the ends: "   " becomes empty, while the inner space of "a b" stays and
  // is refused.
  for (const char* text : {"", "   ", "a/b", "a b", "a%2Fb", "..?", "phone\n1", "caf\u00e9", "a\\b",
                           "id#1"}) {
    EXPECT_THAT(validate_url_path_segment(text),
                IsErrorWith(std::string("URL path segment contains unsupported characters")))
        << text;
  }
}

}  // namespace
}  // namespace corvanta::native_receiver::api
