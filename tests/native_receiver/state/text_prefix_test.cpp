/*
 * Checks that leading_characters cuts a text after a number of UTF-8 characters, not bytes, and
 * counts a byte outside a whole sequence as one.
 */
#include "native_receiver/state/text_prefix.h"

#include <string>

#include <gtest/gtest.h>

namespace corvanta::native_receiver::state {
namespace {

using namespace std::string_literals;

TEST(TextPrefixTest, CountsCharactersAndNeverSplitsASequence) {
  EXPECT_EQ(leading_characters("abc", 2), "ab");
  EXPECT_EQ(leading_characters("abc", 5), "abc");
  EXPECT_EQ(leading_characters("", 3), "");
  EXPECT_EQ(leading_characters("abc", 0), "");
  // Three characters take 2 + 3 + 4 = 9 bytes; the z is the fourth.
  EXPECT_EQ(leading_characters("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", 3),
            "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");  // é € 😀
  EXPECT_EQ(leading_characters("\xE2\x82\xAC", 1), "\xE2\x82\xAC");
}

TEST(TextPrefixTest, StrayBytesCountOneEach) {
  EXPECT_EQ(leading_characters("\x80\x80x", 2), "\x80\x80");
  EXPECT_EQ(leading_characters("\xE2\x82", 1), "\xE2");  // truncated sequence
  // The literal is split because "a" is a hex digit and would be read into the escape.
  EXPECT_EQ(leading_characters("\xC3"
                               "a",
                               1),
            "\xC3");
}

}  // namespace
}  // namespace corvanta::native_receiver::state
