// The product's download page on the maker's web site, opened in the user's
// default browser.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace corvanta::commands {

inline constexpr std::string_view kDownloadsPageUrl = "https://corvanta.app/#download";

// Fails with "unable to open path: " and the cause when no browser can be started.
[[nodiscard]] std::expected<void, std::string> open_corvanta_downloads();

}  // namespace corvanta::commands
