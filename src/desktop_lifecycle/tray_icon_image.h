// The tray icon's pixels: the artwork without its border, resized with Lanczos 3,
// and the PNG form the indicator reads from its icon path.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>

#include "desktop_lifecycle/system_tray.h"

namespace corvanta::desktop_lifecycle {

struct PixelRegion {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

// The part of a width × height image left after cropping the artwork's margin on
// every side; nothing when no pixel is left.
[[nodiscard]] std::optional<PixelRegion> tray_icon_crop(int width, int height);

// render_tray_icon over the given PNG (or any format the image library detects).
[[nodiscard]] std::optional<TrayImage> render_tray_icon_from(std::span<const unsigned char> encoded, int size);

// An 8-bit RGBA PNG of `image`.
[[nodiscard]] std::expected<std::string, std::string> encode_tray_icon_png(const TrayImage& image);

}  // namespace corvanta::desktop_lifecycle
