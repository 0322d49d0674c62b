/*
 * Checks two helpers that read loosely typed JSON fields: one turns a titles array into a clean
 * list of strings, the other reads a number only when it lies between two bounds. Both are given
 * JSON of the wrong shape and must answer with an empty list or nullopt rather than fail. The
 * tests share no state, and each builds its own JSON in place.
 */
#include "native_receiver/uploads/manifest_values.h"

#include <limits>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvanta::native_receiver::uploads {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(NormalizedStringListTest, TrimsDropsEmptiesSortsAndRemovesRepeats) {
  // The number 42 is dropped, not turned into text. Trimming also takes off the no-break space
  // (U+00A0) and the ideographic space (U+3000), so three spellings of Trip become one entry.
  json titles = json::array({" Trip", "", "   ", 42, "Family", "Trip", "\u00a0Trip\u3000", "B"});
  EXPECT_THAT(normalized_string_list(&titles), ElementsAre("B", "Family", "Trip"));
}

TEST(NormalizedStringListTest, NonArraysGiveNothing) {
  json object = {{"a", "b"}};
  json text = "Trip";
  EXPECT_THAT(normalized_string_list(nullptr), IsEmpty());
  EXPECT_THAT(normalized_string_list(&object), IsEmpty());
  EXPECT_THAT(normalized_string_list(&text), IsEmpty());
}

TEST(NormalizedStringListTest, KeepsTheFirstHundredInByteOrderEachCutTo160Characters) {
  json titles = json::array();
  // Titles go in from t1149 down to t1000, so a list cut before sorting would hold t1050 to t1149.
  // Four digits throughout make byte order agree with numeric order.
  for (int i = 149; i >= 0; --i) titles.push_back("t" + std::to_string(1000 + i));
  std::vector<std::string> list = normalized_string_list(&titles);
  ASSERT_EQ(list.size(), 100u);
  EXPECT_EQ(list.front(), "t1000");
  EXPECT_EQ(list.back(), "t1099");

  // Characters, not bytes: 200 two-byte letters become 160 of them. Cutting
  // can make two titles equal, and the list holds them once.
  std::string long_title;
  for (int i = 0; i < 200; ++i) long_title += "\u00e9";
  // The second title is 170 letters of two bytes, 340 bytes. It differs from the 200-letter one
  // until both are cut to 160, so repeats have to be removed after the cut.
  json long_titles = json::array({long_title, long_title.substr(0, 2 * 170)});
  list = normalized_string_list(&long_titles);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], long_title.substr(0, 2 * 160));
}

TEST(JsonNumberInRangeTest, AcceptsNumbersWithinBothBoundsOnly) {
  // The values sit on a bound, just outside one, or have a type that is not a number. The string
  // "45" and the boolean true are refused, not converted.
  json item = {{"lat", 90},       {"over", 90.5}, {"low", -90.0},    {"text", "45"},
               {"big", 1u << 31}, {"neg", -91},   {"null", nullptr}, {"yes", true}};
  EXPECT_EQ(json_number_in_range(item, "lat", -90, 90), 90.0);
  EXPECT_EQ(json_number_in_range(item, "low", -90, 90), -90.0);
  EXPECT_EQ(json_number_in_range(item, "over", -90, 90), std::nullopt);
  EXPECT_EQ(json_number_in_range(item, "neg", -90, 90), std::nullopt);
  EXPECT_EQ(json_number_in_range(item, "big", -90, 90), std::nullopt);
  EXPECT_EQ(json_number_in_range(item, "text", -90, 90), std::nullopt);
  EXPECT_EQ(json_number_in_range(item, "null", -90, 90), std::nullopt);
  EXPECT_EQ(json_number_in_range(item, "yes", -90, 90), std::nullopt);
  EXPECT_EQ(json_number_in_range(item, "missing", -90, 90), std::nullopt);
  EXPECT_EQ(json_number_in_range(json::array({1}), "lat", -90, 90), std::nullopt);

  // The upper bound is infinity too, so a plain comparison would let this value through; the
  // nullopt shows that it takes a finite number to pass.
  json infinite = {{"lat", std::numeric_limits<double>::infinity()}};
  EXPECT_EQ(json_number_in_range(infinite, "lat", -1e308, std::numeric_limits<double>::infinity()),
            std::nullopt);
}

}  // namespace
}  // namespace corvanta::native_receiver::uploads
