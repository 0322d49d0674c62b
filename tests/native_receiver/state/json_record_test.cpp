/*
 * Checks the JSON reading and writing helpers against exact values and error texts, often down to
 * line and column. Generic parsing is tested on whole documents, while read_pair drives the record
 * reader through a small three-field shape, given as an object or as an array. The writing side is
 * checked for number format, escapes and the repair of bad UTF-8.
 */
#include "native_receiver/state/json_record.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "native_receiver/state/json_write.h"
#include "native_receiver/state/utf8_text.h"
#include "support/expected_matchers.h"

namespace corvanta::native_receiver::state {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(JsonRecordTest, NestingLimitIs127Levels) {
  // The brackets always balance, so depth alone can fail: 127 pairs parse, and with 128 the error
  // falls on the 128th opening bracket, hence column 128.
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_OK(parse_json_value(nested(kJsonMaxNestingDepth)));
  EXPECT_THAT(parse_json_value(nested(kJsonMaxNestingDepth + 1)),
              IsErrorWith(StartsWith("recursion limit exceeded at line 1 column 128")));
  // Objects count the same; a deep value fails even where it would be skipped.
  std::string objects;
  for (std::size_t i = 0; i < 128; ++i) objects += "{\"a\":";
  objects += "1" + std::string(128, '}');
  EXPECT_THAT(parse_json_value(objects), IsErrorWith(StartsWith("recursion limit exceeded")));
}

TEST(JsonRecordTest, ParserErrors) {
  struct Case {
    // A view with an explicit length keeps a NUL inside the text; one built from a plain literal
    // would stop at it.
    std::string_view text, error;
  };
  for (const Case& c : {
           Case{"{} x", "trailing characters at line 1 column 4"},
           Case{"[1] [2]", "trailing characters"},
           Case{"[1,]", "trailing comma"},
           Case{"{\"a\":1 ,\n }", "trailing comma at line 2"},
           Case{"", "unexpected end of input"},
           Case{"[1", "unexpected end of input"},
           Case{"\"\xFF\"", "ill-formed UTF-8"},
           // The parser alone would take the NUL for the end of the text.
           Case{std::string_view("{}\0x", 4), "trailing characters at line 1 column 3"},
           Case{std::string_view("[1]\n \0", 6), "trailing characters at line 2 column 2"},
       }) {
    EXPECT_THAT(parse_json_value(c.text), IsErrorWith(HasSubstr(c.error))) << c.text;
  }
  EXPECT_OK(parse_json_value(" \t\r\n{} \r\n\t "));
}

TEST(JsonRecordTest, GenericValuesSortKeysAndKeepTheLaterRepeat) {
  // A repeated key is no error in a generic value, unlike in a record, where a second name is
  // refused.
  auto value = parse_json_value(R"({"b":1,"a":{"x":1,"x":2},"c":[true,null,1.5,-3,"s"]})");
  ASSERT_OK(value);
  EXPECT_EQ(value->dump(), R"({"a":{"x":2},"b":1,"c":[true,null,1.5,-3,"s"]})");
}

// The callback in read_pair gets positions in this list, so its branches must keep this order, and
// an array supplies its elements in it too. An object may leave out note but an array may not: one
// holding just a name fails with length 1. count may be absent from both and then stays 0.
constexpr RecordField kPairFields[] = {
    {"name", WhenAbsent::kRequired},
    {"note", WhenAbsent::kRequiredInArray},
    {"count", WhenAbsent::kDefault},
};
constexpr RecordShape kPairShape{"struct Pair", "struct Pair with 3 elements", kPairFields};

struct Pair {
  std::string name;
  std::optional<std::string> note;
  std::uint64_t count = 0;
};

std::expected<Pair, std::string> read_pair(std::string_view text) {
  return read_json_text(text, [](JsonReader& reader) -> std::expected<Pair, std::string> {
    Pair pair;
    auto read = read_record(reader, kPairShape, [&](std::size_t i) -> std::expected<void, std::string> {
      if (i == 0) {
        auto v = reader.read_string();
        if (!v) return std::unexpected(v.error());
        pair.name = *v;
      } else if (i == 1) {
        // A null leaves note empty but still has to be consumed, or the reader would not be at the
        // next comma or closing bracket.
        if (reader.at_null()) {
          reader.skip_null();
          return {};
        }
        auto v = reader.read_string();
        if (!v) return std::unexpected(v.error());
        pair.note = *v;
      } else {
        auto v = reader.read_u64();
        if (!v) return std::unexpected(v.error());
        pair.count = *v;
      }
      return {};
    });
    if (!read) return std::unexpected(read.error());
    return pair;
  });
}

TEST(JsonRecordTest, RecordFormsAndTheirErrors) {
  struct Case {
    std::string_view text, error;
  };
  // The duplicate is reported at the closing quote of the second key, column 18. 1e3 counts as
  // floating point despite its whole value, and so does 18446744073709551616, one above the
  // largest u64.
  for (const Case& c : {
           Case{R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
           Case{R"({"note":null})", "missing field `name` at line 1 column 13"},
           Case{R"(["a"])", "invalid length 1, expected struct Pair with 3 elements at line 1 column 5"},
           Case{R"(["a",null,1,2])", "trailing characters at line 1 column 14"},
           Case{"null", "invalid type: null, expected struct Pair at line 1 column 4"},
           Case{"\"x\"", "invalid type: string \"x\", expected struct Pair"},
           Case{R"({"name":7})", "invalid type: integer `7`, expected a string"},
           Case{R"({"name":"a","count":-1})", "invalid value: integer `-1`, expected u64"},
           Case{R"({"name":"a","count":1.5})", "invalid type: floating point `1.5`, expected u64"},
           Case{R"({"name":"a","count":1e3})", "invalid type: floating point `1000.0`, expected u64"},
           Case{R"({"name":"a","count":18446744073709551616})", "invalid type: floating point"},
           Case{R"({"name":"a","count":"12"})", "invalid type: string \"12\", expected u64"},
       }) {
    EXPECT_THAT(read_pair(c.text), IsErrorWith(HasSubstr(c.error))) << c.text;
  }
  // The unknown field is skipped with all its nesting, and the largest u64 keeps every digit,
  // which a double could not.
  auto object = read_pair(R"({"unknown":{"deep":[1,{"x":2}]},"count":18446744073709551615,"name":"n"})");
  ASSERT_OK(object);
  EXPECT_EQ(object->name, "n");
  EXPECT_EQ(object->note, std::nullopt);
  EXPECT_EQ(object->count, 18446744073709551615u);
  auto array = read_pair(R"(["n","x"])");
  ASSERT_OK(array);
  EXPECT_EQ(array->note, "x");
  EXPECT_EQ(array->count, 0u);
}

TEST(JsonWriteTest, FloatsStringsAndLossyText) {
  std::string out;
  // Whole values keep a .0, which sets them apart from integers; infinity has no JSON form and
  // becomes null.
  for (double v : {0.0, 3.0, 0.1, 1e16, -2.5}) {
    append_json_float(out, v);
    out += ' ';
  }
  append_json_float(out, std::numeric_limits<double>::infinity());
  EXPECT_EQ(out, "0.0 3.0 0.1 1e+16 -2.5 null");
  out.clear();
  append_json_string(out, "a\"\\\n\x01\xFFz");
  EXPECT_EQ(out, "\"a\\\"\\\\\\n\\u0001\xEF\xBF\xBDz\"");
  // The sequence cut short gives one replacement character for its two bytes; the encoded
  // surrogate gives one for each of its three.
  EXPECT_EQ(lossy_utf8("ok \xE2\x82 \xED\xA0\x80 \xC3\xA9"), "ok \xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD \xC3\xA9");
  EXPECT_TRUE(is_valid_utf8("\xF0\x9F\x93\xB7"));
  // An overlong two-byte form of the slash, which UTF-8 forbids.
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));
}

}  // namespace
}  // namespace corvanta::native_receiver::state
