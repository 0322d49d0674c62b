/*
 * Turns locale names into language tags for the web view, in order of preference.
 */
#include "context/web_languages.h"

#include <algorithm>

namespace corvanta::context {

std::vector<std::string> web_preferred_languages(std::span<const std::string_view> language_names) {
  std::vector<std::string> languages;
  for (std::string_view name : language_names) {
    // Cutting comes before the tests, so "C.UTF-8" is dropped as "C", and "zh_TW.UTF-8" and
    // "zh_TW" both become "zh-TW", kept once.
    name = name.substr(0, name.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX") continue;
    std::string tag(name);
    std::replace(tag.begin(), tag.end(), '_', '-');
    if (std::find(languages.begin(), languages.end(), tag) == languages.end()) languages.push_back(std::move(tag));
  }
  return languages;
}

}  // namespace corvanta::context
