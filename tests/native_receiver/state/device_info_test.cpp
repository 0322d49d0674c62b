/*
 * Checks how loose JSON about a device is reduced to a small set of trimmed strings, and how a
 * model slug, a model label, a system label and a short id are derived from it. Most cases feed
 * JSON text through info() and compare the result. Input of the wrong shape or type must give
 * "nothing" or a fallback text, not an error.
 */
#include "native_receiver/state/device_info.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvanta::native_receiver::state {
namespace {

using nlohmann::json;
using ::testing::Optional;

// The text "null" becomes a present JSON null here, not an empty optional, so the tests cover both
// forms separately.
std::optional<json> info(const char* text) { return json::parse(text); }

TEST(DeviceInfoTest, NonObjectsAndUnusableObjectsNormaliseToNothing) {
  // The last text is an object in which no member is usable: one is blank, one is a number and one
  // has an unknown name. It must give nothing at all, not an empty object.
  for (const char* text : {"[1]", "\"iPhone\"", "5", "null", "{}",
                           R"({"model":"  ","system_name":7,"serial":"X1"})"}) {
    EXPECT_EQ(state::normalize_device_info(info(text)), std::nullopt) << text;
  }
  // The cast selects the pointer overload; a bare nullptr could also be converted to a JSON null.
  EXPECT_EQ(state::normalize_device_info(static_cast<const json*>(nullptr)), std::nullopt);
  EXPECT_EQ(state::normalize_device_info(std::optional<json>()), std::nullopt);
}

TEST(DeviceInfoTest, KeepsOnlyKnownStringMembersTrimmed) {
  // The no-break space is trimmed like the other blanks, and the number under "model" is dropped,
  // not turned into text.
  auto normal = state::normalize_device_info(
      info(R"({"display_name":" \u00a0Living Room iPad\t","serial":"X1","model":5})"));
  EXPECT_THAT(normal, Optional(json::parse(R"({"display_name":"Living Room iPad"})")));

  auto all = state::normalize_device_info(info(R"({
      "display_name":"a","user_assigned_name":"b","model":"c","localized_model":"d",
      "system_name":"e","system_version":"f","model_identifier":"g",
      "vendor_identifier":"h","device_kind":"i","extra":"j"})"));
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->size(), 9u);
  EXPECT_FALSE(all->contains("extra"));
  // The 16 characters are the opening brace, the first key and the start of its value.
  // "device_kind" leads although the input begins with "display_name".
  EXPECT_EQ(all->dump().substr(0, 16), R"({"device_kind":")");  // written in key order
}

TEST(DeviceInfoTest, CutsToOneHundredSixtyCharactersNotBytes) {
  std::string ascii(200, 'm');
  auto cut = state::normalize_device_info(json{{"model", ascii}});
  EXPECT_THAT(cut, Optional(json{{"model", std::string(160, 'm')}}));

  std::string wide;
  for (int i = 0; i < 200; ++i) wide += "\xC3\xA9";  // é, two bytes each
  // Trimming comes before the cut, or the two blanks would use up two of the 160 characters. 160
  // characters of two bytes each make the 320 bytes expected below; a cut by bytes would keep only
  // 80.
  auto wide_cut = state::normalize_device_info(json{{"model", "  " + wide}});
  ASSERT_TRUE(wide_cut.has_value());
  EXPECT_EQ((*wide_cut)["model"].get<std::string>(), wide.substr(0, 320));

  // The cut piece is not trimmed again: a blank at character 160 stays.
  std::string with_blank = std::string(159, 'x') + " tail";
  auto kept = state::normalize_device_info(json{{"model", with_blank}});
  EXPECT_EQ((*kept)["model"].get<std::string>(), std::string(159, 'x') + " ");
}

// One slug expectation. The fallback is the text used when the device information names no model.
struct SlugCase {
  const char* device_info;  // nullptr: no device information
  const char* fallback;
  const char* slug;
};

class DeviceModelSlugTest : public ::testing::TestWithParam<SlugCase> {};

TEST_P(DeviceModelSlugTest, Slug) {
  const auto& c = GetParam();
  // A null pointer must not reach info(), which would try to parse it.
  std::optional<json> device_info = c.device_info ? info(c.device_info) : std::nullopt;
  EXPECT_EQ(state::device_model_slug(device_info, c.fallback), c.slug);
}

// The order is identifier, localized model, model, then the fallback name. Known identifiers match
// exactly and by case: "iPad11,2" gives "iPadMini5" but "ipad11,2" only "ipad112". Other values
// lose everything except ASCII letters and digits, so "iPhone14,2" becomes "iPhone142". If nothing
// is left, as with the accented letters, the result is "iOSDevice" and the fallback is not
// consulted. In the fallback, case is ignored and iPad wins over iPhone.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceModelSlugTest,
    ::testing::Values(
        SlugCase{R"({"model_identifier":"  iPhone16,2 ","model":"iPhone"})", "x", "iPhone15ProMax"},
        SlugCase{R"({"model_identifier":"iPhone16,1"})", "x", "iPhone15Pro"},
        SlugCase{R"({"model_identifier":"iPad11,1"})", "x", "iPadMini5"},
        SlugCase{R"({"model_identifier":"iPad11,2"})", "x", "iPadMini5"},
        SlugCase{R"({"model_identifier":"ipad11,2"})", "x", "ipad112"},
        SlugCase{R"({"model_identifier":"iPhone14,2"})", "x", "iPhone142"},
        SlugCase{R"j({"localized_model":"iPad Pro (11-inch)","model":"iPad"})j", "x",
                 "iPadPro11inch"},
        SlugCase{R"({"model":"iPhone","model_identifier":" "})", "x", "iPhone"},
        SlugCase{R"({"model_identifier":"\u00e9\u00e8"})", "Kitchen iPad", "iOSDevice"},
        SlugCase{nullptr, "Kitchen iPad", "iPad"}, SlugCase{nullptr, "IPHONE Upstairs", "iPhone"},
        SlugCase{nullptr, "Tablet", "iOSDevice"}, SlugCase{nullptr, "iPhone and iPad", "iPad"},
        SlugCase{R"({"system_name":"iOS"})", "my iphone", "iPhone"}));

TEST(DeviceInfoTest, SystemLabel) {
  EXPECT_THAT(state::device_system_label(info(R"({"system_name":" iOS ","system_version":"17.4"})")),
              Optional(std::string("iOS 17.4")));
  EXPECT_THAT(state::device_system_label(info(R"({"system_name":"iOS","system_version":" "})")),
              Optional(std::string("iOS")));
  // A version alone gives no label, while a name alone does.
  EXPECT_EQ(state::device_system_label(info(R"({"system_version":"17.4"})")), std::nullopt);
  EXPECT_EQ(state::device_system_label(std::nullopt), std::nullopt);
}

TEST(DeviceInfoTest, ShortDeviceIdFromVendorIdentifier) {
  EXPECT_THAT(state::derive_short_device_id(
                  info(R"({"vendor_identifier":"1a2b3c4d-5e6f-7a8b-9c0d-112233445566"})")),
              Optional(std::string("1A2B3C4D")));
  EXPECT_EQ(state::derive_short_device_id(info(R"({"vendor_identifier":"1a2b3c"})")), std::nullopt);
  // Only hexadecimal digits are collected, up to eight, and returned in upper case. The letters
  // here are all outside a to f, which leaves 12345678; the six digits of the case before are too
  // few.
  EXPECT_THAT(state::derive_short_device_id(info(R"({"vendor_identifier":"zz1-x2y3g4h5i6j7k8"})")),
              Optional(std::string("12345678")));
  EXPECT_EQ(state::derive_short_device_id(info(R"({"vendor_identifier":5})")), std::nullopt);
  EXPECT_EQ(state::derive_short_device_id(std::nullopt), std::nullopt);
}

TEST(DeviceInfoTest, ModelLabelPrefersLocalizedModel) {
  // The identifier comes last here, unlike in the slug, where it comes first. When it is used, it
  // is shown trimmed but not translated to a product name.
  EXPECT_EQ(state::device_model_label(info(R"({"model_identifier":"iPhone16,2","model":"iPhone"})")),
            "iPhone");
  EXPECT_EQ(state::device_model_label(info(R"({"localized_model":"iPad","model":"iPhone"})")), "iPad");
  EXPECT_EQ(state::device_model_label(info(R"({"model_identifier":" iPhone16,2 "})")), "iPhone16,2");
  EXPECT_EQ(state::device_model_label(std::nullopt), "Unknown");
  EXPECT_EQ(state::device_model_label(info("[]")), "Unknown");
}

}  // namespace
}  // namespace corvanta::native_receiver::state
