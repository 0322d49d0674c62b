/*
 * Pins the JSON form of a saved window placement and what its reader takes. Placements go through
 * placement_to_json and back through parse_window_placement, while a table of hand-written texts
 * marks the border between what is tolerated, such as extra keys or array forms, and what is
 * refused. The last test takes the same text through the file system, inside a temporary home, and
 * checks that a failed write comes back as an error.
 */
#include "window_placement/placement.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "desktop_lifecycle/xdg_test_home.h"

namespace corvanta::window_placement {
namespace {

// Mixes a negative origin, a fractional offset and whole numbers, so the expected text shows both
// 12.5 and forms such as 1440.0.
const Placement kSample{{"DELL U2720Q", {1440.0, -900.0}}, {12.5, 0.0}, {1440.0, 900.0}, true};

TEST(PlacementCodec, WritesCompactInKeyOrderWithWholeNumbersKeepingTheirFraction) {
  EXPECT_EQ(placement_to_json(kSample),
            R"({"display":{"name":"DELL U2720Q","origin":{"x":1440.0,"y":-900.0}},"offset":{"x":12.5,"y":0.0},)"
            R"("size":{"width":1440.0,"height":900.0},"maximized":true})");
  // Values at the edge of number formatting: 0.1 and 1/3 need their shortest exact digits, 1e300
  // needs an exponent, and infinity and NaN have no JSON number, so they become null.
  Placement odd{{std::nullopt, {0.1, 1e300}}, {std::numeric_limits<double>::infinity(), NAN}, {1.0 / 3, 2}, false};
  EXPECT_EQ(placement_to_json(odd),
            R"({"display":{"name":null,"origin":{"x":0.1,"y":1e+300}},"offset":{"x":null,"y":null},)"
            R"("size":{"width":0.3333333333333333,"height":2.0},"maximized":false})");
  // Every finite number reads back bit for bit; a null written for a non-finite one is refused.
  EXPECT_EQ(parse_window_placement(placement_to_json(kSample)), kSample);
  // Replaces both non-finite values first, since their nulls would make the text unreadable.
  // 5e-324 is the smallest positive double.
  odd.offset = {-0.0, 5e-324};
  EXPECT_EQ(parse_window_placement(placement_to_json(odd)), odd);
  // The y offset is still finite, so a single null is enough to refuse the whole placement.
  odd.offset.x = NAN;
  EXPECT_FALSE(parse_window_placement(placement_to_json(odd)).has_value());
}

TEST(PlacementCodec, TheStrictReader) {
  // Both fragments lack the outer braces, so that cases can reorder, repeat or drop keys by
  // joining strings.
  constexpr const char* kDisplay = R"("display":{"name":"A","origin":{"x":0,"y":0}})";
  constexpr const char* kRest = R"("offset":{"x":1,"y":2},"size":{"width":800,"height":600},"maximized":false)";
  const Placement expected{{"A", {0, 0}}, {1, 2}, {800, 600}, false};
  struct Case {
    const char* label;
    std::string text;
    bool accepted;
  };
  const std::string whole = std::string("{") + kDisplay + "," + kRest + "}";
  const Case cases[] = {
      {"as written", whole, true},
      {"an extra key, also inside records", std::string("{\"z\":[1,{}],") + kDisplay + "," + kRest +
                                                 R"(,"offset2":null})", true},
      {"keys in another order", std::string("{") + kRest + "," + kDisplay + "}", true},
      {"white space after the value", whole + " \n\t", true},
      {"array form", R"([["A",[0,0]],[1,2],[800,600],false])", true},
      {"array forms mixed with objects", R"({"display":["A",{"y":0,"x":0}],"offset":[1,2],"size":{"width":800,"height":600},"maximized":false})", true},
      {"a repeated key", std::string("{") + kDisplay + "," + kRest + R"(,"maximized":true})", false},
      {"a repeated key inside a point", R"({"display":{"name":"A","origin":{"x":0,"y":0,"x":1}},)" + std::string(kRest) + "}", false},
      {"missing offset", std::string("{") + kDisplay + R"(,"size":{"width":800,"height":600},"maximized":false})", false},
      {"missing y", R"({"display":{"name":"A","origin":{"x":0}},)" + std::string(kRest) + "}", false},
      {"missing maximized", std::string("{") + kDisplay + R"(,"offset":{"x":1,"y":2},"size":{"width":800,"height":600}})", false},
      {"a null number", R"({"display":{"name":"A","origin":{"x":null,"y":0}},)" + std::string(kRest) + "}", false},
      {"a number as text", R"({"display":{"name":"A","origin":{"x":"0","y":0}},)" + std::string(kRest) + "}", false},
      {"trailing text", whole + "x", false},
      {"a second value", whole + "{}", false},
      {"an array too short", R"([["A",[0,0]],[1,2],[800,600]])", false},
      {"a display array without its name", R"([[[0,0]],[1,2],[800,600],false])", false},
      {"not JSON", "{", false},
  };
  for (const Case& c : cases) {
    auto parsed = parse_window_placement(c.text);
    // Refused texts carry an error string, which is printed when a case that should pass does not.
    EXPECT_EQ(parsed.has_value(), c.accepted) << c.label << ": " << (parsed ? "" : parsed.error());
    // A wrong verdict is already reported above; this guard keeps the loop from reading a value
    // that is absent.
    if (c.accepted && parsed) {
      EXPECT_EQ(*parsed, expected) << c.label;
    }
  }
  // Kept out of the table because accepted cases there must equal a placement named "A".
  auto nameless = parse_window_placement(R"({"display":{"origin":{"x":0,"y":0}},)" + std::string(kRest) + "}");
  ASSERT_TRUE(nameless.has_value());
  EXPECT_EQ(nameless->display.name, std::nullopt) << "a missing name is a display without one";
}

TEST(PlacementCodec, TheFileLiesBesideTheSettingsAndItsFolderIsCreated) {
  testing::XdgTestHome home;
  const auto path = window_placement_path();
  EXPECT_EQ(path, home.settings_file().parent_path() / "desktop-window.json");
  ASSERT_TRUE(write_window_placement(path, kSample).has_value());
  EXPECT_EQ(testing::read_file(path), placement_to_json(kSample));

  // A regular file cannot hold the folder "x", so creating the parent folder has to fail.
  testing::write_fixture(home.root() / "blocker", "a file where a folder should be");
  auto failed = write_window_placement(home.root() / "blocker" / "x" / "desktop-window.json", kSample);
  EXPECT_FALSE(failed.has_value());
}

}  // namespace
}  // namespace corvanta::window_placement
