// The program's artwork: a 256 × 256 8-bit RGBA PNG whose picture keeps an
// 18-pixel transparent margin on every side, embedded at build time. The shell
// decodes it for the default window icon; the tray renders its icon from it.
#pragma once

#include <span>

namespace corvanta::context {

inline constexpr int kAppIconSize = 256;
// The transparent border the artwork keeps; the tray icon crops it away.
inline constexpr int kAppIconMargin = 18;

// The PNG file's bytes, valid for the life of the process.
[[nodiscard]] std::span<const unsigned char> app_icon_png();

}  // namespace corvanta::context
