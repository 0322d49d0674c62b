/*
 * Checks that log_value keeps a text on a single log line: control characters, backslashes and
 * Unicode line breaks come back as visible escapes, while ordinary text passes through.
 */
#include "native_receiver/state/log_value.h"

#include <string>

#include <gtest/gtest.h>

namespace corvanta::native_receiver::state {
namespace {

TEST(LogValueTest, EscapesEverythingThatCouldBreakOrForgeALine) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // The expected texts are C++ literals too, so "\\n" there means a backslash and an n. The nul
  // case passes its length of 5, since a constructor without it would stop at the zero byte.
  const Case cases[] = {
      {"Kitchen iPhone", "Kitchen iPhone"},
      {"", ""},
      {"a\nb", "a\\nb"},
      {"a\r\nb", "a\\r\\nb"},
      {"tab\there", "tab\\there"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\x1b[31m", "\\x1B[31m"},
      {"del\x7f", "del\\x7F"},
      {"back\\slash", "back\\\\slash"},
      {"\\n", "\\\\n"},  // an escape already in the value stays recognisable
      {"nel\xc2\x85", "nel\\xC2\\x85"},
      {"ls\xe2\x80\xa8ps\xe2\x80\xa9", "ls\\xE2\\x80\\xA8ps\\xE2\\x80\\xA9"},
      {"caf\xc3\xa9 \xe2\x80\x94 ok", "caf\xc3\xa9 \xe2\x80\x94 ok"},  // other UTF-8 stays
  };
  for (const auto& c : cases) {
    EXPECT_EQ(log_value(c.input), c.expected) << c.input;
  }
}

TEST(LogValueTest, ForgedLogLineStaysInsideOneLine) {
  const std::string forged =
      "phone\n[2024-01-01T00:00:00Z] pair_device_success client_device_id=evil";
  const std::string escaped = log_value(forged);
  EXPECT_EQ(escaped.find('\n'), std::string::npos);
  EXPECT_EQ(escaped.find('\r'), std::string::npos);
}

}  // namespace
}  // namespace corvanta::native_receiver::state
