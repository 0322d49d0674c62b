/*
 * Checks how the tray icon is cut from the application artwork: an 18-pixel margin comes off every
 * side, and what is left is scaled to the requested square size. Most tests paint a synthetic RGBA
 * picture, pass it through the PNG encoder and the renderer, and read single pixels back from the
 * result. The last test looks at the real artwork through libvips, because the fixed crop only
 * suits a picture that fills exactly the area inside the margin.
 */
#include "desktop_lifecycle/tray_icon_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>

#include <vips/vips.h>

#include "context/app_icon.h"

namespace corvanta::desktop_lifecycle {
namespace {

using Pixel = std::array<std::uint8_t, 4>;

// Pixels are appended row by row, four bytes each, which is the layout that at() indexes.
TrayImage paint(int width, int height, const std::function<Pixel(int, int)>& colour) {
  TrayImage image{width, height, {}};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Pixel p = colour(x, y);
      image.rgba.insert(image.rgba.end(), p.begin(), p.end());
    }
  }
  return image;
}

std::optional<TrayImage> render(const TrayImage& source, int size) {
  // A failed encode is reported here as a test failure. Otherwise the empty result would satisfy a
  // test that expects the renderer to refuse.
  auto png = encode_tray_icon_png(source);
  if (!png) {
    ADD_FAILURE() << png.error();
    return std::nullopt;
  }
  return render_tray_icon_from(std::span(reinterpret_cast<const unsigned char*>(png->data()), png->size()), size);
}

Pixel at(const TrayImage& image, int x, int y) {
  // The row offset is computed in size_t, and there is no bounds check, so callers first make sure
  // that the image has the expected size.
  const auto* p = &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

TEST(TrayIconImageTest, CropsTheMarginOnEverySideOrLeavesNothing) {
  struct Case {
    int width, height;
    std::optional<std::array<int, 4>> region;
  };
  // Each side loses 18 pixels, so 256 becomes 256 - 36 = 220 and 37 becomes 1, the smallest usable
  // width. A width of 36 leaves 0, which gives no region even when the height of 100 would do.
  for (const Case& c : std::vector<Case>{{256, 256, std::array{18, 18, 220, 220}},
                                         {300, 200, std::array{18, 18, 264, 164}},
                                         {37, 40, std::array{18, 18, 1, 4}},
                                         {36, 100, std::nullopt},
                                         {10, 10, std::nullopt}}) {
    const auto region = tray_icon_crop(c.width, c.height);
    ASSERT_EQ(region.has_value(), c.region.has_value()) << c.width << "x" << c.height;
    if (region) {
      EXPECT_EQ((std::array{region->left, region->top, region->width, region->height}), *c.region)
          << c.width << "x" << c.height;
    }
  }
}

// A red margin that must vanish entirely, around a green picture.
TEST(TrayIconImageTest, NoPixelOfTheMarginReachesTheIconAtAnySize) {
  const TrayImage source = paint(256, 256, [](int x, int y) {
    // The right and bottom margins start at 256 - 18 = 238.
    const bool margin = x < 18 || y < 18 || x >= 238 || y >= 238;
    return margin ? Pixel{255, 0, 0, 255} : Pixel{0, 255, 0, 255};
  });
  // The 220-pixel crop is shrunk for the first three sizes and enlarged for 300. Both directions
  // could blend in neighbouring red if scaling came before cropping.
  for (int size : {16, 32, 48, 300}) {
    const auto icon = render(source, size);
    ASSERT_TRUE(icon.has_value()) << size;
    ASSERT_EQ(icon->width, size);
    ASSERT_EQ(icon->height, size);
    ASSERT_EQ(icon->rgba.size(), static_cast<std::size_t>(size) * size * 4);
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) ASSERT_EQ(at(*icon, x, y), (Pixel{0, 255, 0, 255})) << size << " " << x << "," << y;
    }
  }
}

// Transparent black beside opaque white: the white's edge stays white, it only fades.
TEST(TrayIconImageTest, TransparentPixelsLendNoColourToTheEdge) {
  // The edge at x = 128 lies 110 pixels into the 220-pixel crop, exactly half way, so in a
  // 32-pixel icon it falls between columns 15 and 16.
  const TrayImage source =
      paint(256, 256, [](int x, int) { return x < 128 ? Pixel{255, 255, 255, 255} : Pixel{0, 0, 0, 0}; });
  const auto icon = render(source, 32);
  ASSERT_TRUE(icon.has_value());
  for (int x = 0; x < 32; ++x) {
    const Pixel p = at(*icon, x, 16);
    // Nearly invisible pixels are skipped, since 8-bit rounding at such low alpha says little
    // about colour. An even mix not weighted by alpha would give a red of about 128 here and fail
    // the limit of 250.
    if (p[3] >= 8) {
      EXPECT_GE(p[0], 250) << x << " alpha " << int(p[3]);
    }
  }
  EXPECT_EQ(at(*icon, 0, 16)[3], 255);
  EXPECT_EQ(at(*icon, 31, 16)[3], 0);
}

TEST(TrayIconImageTest, GivesNothingForUnreadableBytesATooSmallSourceOrNoSize) {
  const std::string garbage = "not an image";
  EXPECT_FALSE(render_tray_icon_from(std::span(reinterpret_cast<const unsigned char*>(garbage.data()), garbage.size()), 32));
  // A 36 × 36 picture encodes well but has nothing left inside the margin, so the refusal comes
  // from the crop.
  EXPECT_FALSE(render(paint(36, 36, [](int, int) { return Pixel{1, 2, 3, 255}; }), 32));
  EXPECT_FALSE(render_tray_icon(0));
}

// The shell and the tray rely on the artwork's form: 256 × 256 RGBA, its picture
// exactly inside the 18-pixel margin.
TEST(TrayIconImageTest, TheArtworkIsSquareRgbaWithItsPictureInsideTheMargin) {
  const auto png = context::app_icon_png();
  // libvips reads from this buffer without copying it, so the bytes must outlive the image.
  VipsImage* artwork = vips_image_new_from_buffer(png.data(), png.size(), "", nullptr);
  ASSERT_NE(artwork, nullptr);
  EXPECT_EQ(vips_image_get_width(artwork), context::kAppIconSize);
  EXPECT_EQ(vips_image_get_height(artwork), context::kAppIconSize);
  EXPECT_EQ(vips_image_get_bands(artwork), 4);
  EXPECT_EQ(vips_image_get_format(artwork), VIPS_FORMAT_UCHAR);
  std::size_t length = 0;
  auto* pixels = static_cast<std::uint8_t*>(vips_image_write_to_memory(artwork, &length));
  ASSERT_EQ(length, 256u * 256u * 4u);
  // The bounds start inverted, so a fully transparent picture would leave 256 and -1 and fail the
  // comparison below.
  int left = 256, top = 256, right = -1, bottom = -1;
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 256; ++x) {
      // Any alpha above zero counts as picture, even the faintest edge pixel.
      if (pixels[(y * 256 + x) * 4 + 3] == 0) continue;
      left = std::min(left, x), top = std::min(top, y), right = std::max(right, x), bottom = std::max(bottom, y);
    }
  }
  g_free(pixels);
  // The bounds are inclusive: 18 + 220 - 1 = 237.
  EXPECT_EQ((std::array{left, top, right, bottom}), (std::array{18, 18, 237, 237}));
  g_object_unref(artwork);

  const auto icon = render_tray_icon(32);
  ASSERT_TRUE(icon.has_value());
  EXPECT_LT(at(*icon, 0, 0)[3], 128);  // a rounded corner
  EXPECT_EQ(at(*icon, 16, 16)[3], 255);
}

}  // namespace
}  // namespace corvanta::desktop_lifecycle
