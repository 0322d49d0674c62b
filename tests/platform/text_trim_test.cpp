#include "platform/text_trim.h"

#include <gtest/gtest.h>

namespace corvanta::platform {
namespace {

TEST(TextTrimTest, TrimsUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string_view in, out;
  };
  for (const Case& c : {
           Case{"  abc  ", "abc"},
           Case{"\t\r\n\v\fabc", "abc"},
           Case{"\u00A0abc\u3000", "abc"},      // no-break space, ideographic space
           Case{"\u2028a b\u2029", "a b"},      // inner blanks stay
           Case{"\u200Babc", "\u200Babc"},      // zero-width space is not White_Space
           Case{"\xC2 abc \xE3\x80", "\xC2 abc \xE3\x80"},  // invalid UTF-8 is kept
           Case{"   ", ""},
           Case{"", ""},
       }) {
    EXPECT_EQ(trim_unicode(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace corvanta::platform
