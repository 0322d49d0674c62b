// The cursor text: its exact spelling, and what the strict decoder refuses.
#include <gtest/gtest.h>

#include "native_receiver/library/library_resource_cursor.h"
#include "native_receiver/state/base64url.h"
#include "support/expected_matchers.h"

namespace corvanta::native_receiver::library {
namespace {

using state::encode_base64url;

TEST(LibraryResourceCursorTest, EncodesCompactJsonInDeclaredOrderAndReadsBackOddTexts) {
  const LibraryResourceCursor plain{"date", "2024-05-01T10:00:00Z", "2024-05-03T00:00:00Z", "r1"};
  auto text = encode_library_resource_cursor(plain);
  ASSERT_OK(text);
  EXPECT_EQ(state::decode_base64url(*text),
            R"({"sort":"date","primary":"2024-05-01T10:00:00Z","secondary":"2024-05-03T00:00:00Z","resource_id":"r1"})");
  EXPECT_EQ(text->find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);

  const LibraryResourceCursor odd{"Size", "quote\" back\\slash", std::string("ctl\x01\n", 5),
                                  "Zoë 写真"};
  auto odd_text = encode_library_resource_cursor(odd);
  ASSERT_OK(odd_text);
  EXPECT_THAT(decode_library_resource_cursor(*odd_text), IsOkAndHolds(odd));
  // Blanks around the text, as a form-decoded "+" gives, are trimmed.
  EXPECT_THAT(decode_library_resource_cursor("  " + *odd_text + " "), IsOkAndHolds(odd));
}

TEST(LibraryResourceCursorTest, DecoderTakesOnlyTheEncodersSpelling) {
  struct Case {
    std::string text;
    bool accepted;
  };
  const std::string four = R"({"sort":"date","primary":"p","secondary":"s","resource_id":"rr"})";
  const std::string e = encode_base64url(four);
  ASSERT_NE(e.size() % 4, 0u);  // the encoding of `four` ends in a partial group
  // The last character's successor in the alphabet sets an unused low bit.
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  const std::string low_bit_set = e.substr(0, e.size() - 1) + alphabet[alphabet.find(e.back()) + 1];
  const std::string whole = encode_base64url(R"({"sort":"date","primary":"p","secondary":"s","resource_id":"r"})");
  ASSERT_EQ(whole.size() % 4, 0u);
  const Case cases[] = {
      {e, true},
      {whole, true},
      {e + "=", false},                        // padding
      {e.substr(0, 4) + "." + e.substr(5), false},  // outside the alphabet
      {whole + "A", false},                    // one character alone in the last group
      {e + "A", false},                        // decodes to the JSON and a NUL byte
      {low_bit_set, false},  // the unused low bits are not zero
      {encode_base64url(R"({"sort":"date","primary":"p","secondary":"s"})"), false},
      {encode_base64url(R"({"sort":"date","sort":"date","primary":"p","secondary":"s","resource_id":"r"})"),
       false},
      {encode_base64url(R"({"sort":"date","primary":7,"secondary":"s","resource_id":"r"})"), false},
      {encode_base64url(R"({"sort":"date","primary":"p","secondary":"s","resource_id":"r","x":[1]})"), true},
      {encode_base64url(R"(["date","p","s"])"), false},
      {encode_base64url(R"(["date","p","s","r"])"), true},
      {encode_base64url(R"(["date","p","s","r","x"])"), false},
      {encode_base64url(four + " x"), false},
      {encode_base64url("\"date\""), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_library_resource_cursor(c.text).has_value(), c.accepted) << c.text;
  }
  EXPECT_THAT(decode_library_resource_cursor(encode_base64url(R"(["date","p","s","r"])")),
              IsOkAndHolds(LibraryResourceCursor{"date", "p", "s", "r"}));
}

}  // namespace
}  // namespace corvanta::native_receiver::library
