// The web view's preferred languages, from the language list of the user's login
// (GLib's g_get_language_names(): "zh_TW.UTF-8", "zh_TW", "zh", "C"). The shell
// hands the result to the web view, so that the interface's "system" language
// follows LANGUAGE as a desktop sets it, not one locale.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta::context {

// Each name with its codeset (".UTF-8") and modifier ("@euro") cut and "_" turned
// into "-"; "C" and "POSIX" dropped; repeats dropped; order kept.
[[nodiscard]] std::vector<std::string> web_preferred_languages(std::span<const std::string_view> language_names);

}  // namespace corvanta::context
