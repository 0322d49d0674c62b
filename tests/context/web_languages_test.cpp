/*
 * Checks how a list of locale names becomes the web view's language list: order is kept, repeats
 * are dropped and the C locales vanish.
 */
#include "context/web_languages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvanta::context {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(WebPreferredLanguages, CutsCodesetAndModifierAndDropsTheCLocales) {
  // What GLib gives for LANGUAGE=zh_TW:en_GB with LANG=de_DE.UTF-8@euro.
  const std::string_view names[] = {"zh_TW.UTF-8", "zh_TW", "zh.UTF-8", "zh", "en_GB", "en", "de_DE.UTF-8@euro",
                                    "de_DE@euro", "de", "C.UTF-8", "C", "POSIX"};
  // Both zh_TW.UTF-8 and zh_TW reduce to zh-TW, which is listed once, at its first position.
  EXPECT_THAT(web_preferred_languages(names), ElementsAre("zh-TW", "zh", "en-GB", "en", "de-DE", "de"));
}

TEST(WebPreferredLanguages, GivesNothingForTheCLocaleAlone) {
  const std::string_view names[] = {"C.UTF-8", "C", "POSIX", ""};
  EXPECT_THAT(web_preferred_languages(names), IsEmpty());
}

}  // namespace
}  // namespace corvanta::context
