/*
 * Turns encoded artwork into a square RGBA tray icon, and such an icon into PNG bytes. Rendering
 * decodes the input, brings it to four 8-bit bands, crops the margin and resizes the rest, with
 * one owning image handle replaced after each operation. libvips works lazily, so most pixel work
 * happens when the result is written to memory. Both directions start the image library before
 * making an image.
 */
#include "desktop_lifecycle/tray_icon_image.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <vips/vips.h>

#include "context/app_icon.h"
#include "thumbnails/image_thumbnail.h"

namespace corvanta::desktop_lifecycle {
namespace {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
using ImageRef = std::unique_ptr<VipsImage, GObjectUnref>;

// Replaces `image` with the result of one operation; false (error cleared) when it failed.
template <typename Operation>
bool step(ImageRef& image, Operation operation) {
  // The operation only borrows the current image; its output arrives here with a reference that
  // the handle takes over on success.
  VipsImage* next = nullptr;
  if (operation(image.get(), &next) != 0) {
    vips_error_clear();
    return false;
  }
  // Dropping the previous image is fine even though nothing may be computed yet: a libvips output
  // keeps its own references to its inputs.
  image.reset(next);
  return true;
}

// Colour space comes first, so that a greyscale image gains its three colour bands before alpha is
// added as the fourth. Each conversion is skipped when the image already has the wanted form.
bool to_rgba8(ImageRef& image) {
  if (vips_image_get_interpretation(image.get()) != VIPS_INTERPRETATION_sRGB &&
      !step(image, [](VipsImage* in, VipsImage** out) {
        return vips_colourspace(in, out, VIPS_INTERPRETATION_sRGB, nullptr);
      })) {
    return false;
  }
  if (!vips_image_hasalpha(image.get()) &&
      !step(image, [](VipsImage* in, VipsImage** out) { return vips_addalpha(in, out, nullptr); })) {
    return false;
  }
  if (vips_image_get_format(image.get()) != VIPS_FORMAT_UCHAR &&
      !step(image, [](VipsImage* in, VipsImage** out) { return vips_cast_uchar(in, out, nullptr); })) {
    return false;
  }
  // An image already marked sRGB skips the conversion and may carry extra bands, which would break
  // the four bytes per pixel expected later.
  return vips_image_get_bands(image.get()) == 4;
}

}  // namespace

std::optional<PixelRegion> tray_icon_crop(int width, int height) {
  const int margin = context::kAppIconMargin;
  // With a margin of 10, a 100 × 60 image gives left 10, top 10, width 80 and height 40. A width
  // of 20 gives 0 and so no region.
  PixelRegion region{std::min(margin, width), std::min(margin, height), std::max(0, width - 2 * margin),
                     std::max(0, height - 2 * margin)};
  if (region.width == 0 || region.height == 0) return std::nullopt;
  return region;
}

std::optional<TrayImage> render_tray_icon_from(std::span<const unsigned char> encoded, int size) {
  if (size <= 0 || !thumbnails::start_image_library()) return std::nullopt;
  // libvips reads from the caller's bytes without copying them, so they must stay alive until the
  // pixels are written out below.
  ImageRef image(vips_image_new_from_buffer(encoded.data(), encoded.size(), "", nullptr));
  if (!image) {
    vips_error_clear();
    return std::nullopt;
  }
  if (!to_rgba8(image)) return std::nullopt;
  const auto region = tray_icon_crop(vips_image_get_width(image.get()), vips_image_get_height(image.get()));
  if (!region) return std::nullopt;
  // The two scales are independent, so a region that is not square is stretched: 80 × 40 at size
  // 20 uses 0.25 across and 0.5 down.
  const double hscale = static_cast<double>(size) / region->width;
  const double vscale = static_cast<double>(size) / region->height;
  // Premultiplied while resampling, so that transparent pixels lend no colour to the edge.
  const bool resized =
      step(image,
           [&](VipsImage* in, VipsImage** out) {
             return vips_extract_area(in, out, region->left, region->top, region->width, region->height, nullptr);
           }) &&
      step(image, [](VipsImage* in, VipsImage** out) { return vips_premultiply(in, out, nullptr); }) &&
      step(image,
           [&](VipsImage* in, VipsImage** out) {
             // A gap of 0 leaves out the box pre-shrink: the whole reduction is Lanczos 3.
             return vips_resize(in, out, hscale, "vscale", vscale, "kernel", VIPS_KERNEL_LANCZOS3, "gap", 0.0,
                                nullptr);
           }) &&
      step(image, [](VipsImage* in, VipsImage** out) { return vips_unpremultiply(in, out, nullptr); }) &&
      step(image, [](VipsImage* in, VipsImage** out) { return vips_cast_uchar(in, out, nullptr); });
  // The resize rounds its output dimensions, so the exact size is checked rather than assumed.
  if (!resized || vips_image_get_width(image.get()) != size || vips_image_get_height(image.get()) != size) {
    return std::nullopt;
  }
  std::size_t length = 0;
  // This runs the pending pipeline, so damaged image data may only show up as a failure here.
  void* pixels = vips_image_write_to_memory(image.get(), &length);
  if (pixels == nullptr) {
    vips_error_clear();
    return std::nullopt;
  }
  TrayImage result{size, size, {}};
  const auto* bytes = static_cast<const std::uint8_t*>(pixels);
  result.rgba.assign(bytes, bytes + length);
  g_free(pixels);
  // Four bytes for each pixel: size 22 needs 22 × 22 × 4 = 1936 bytes.
  if (result.rgba.size() != static_cast<std::size_t>(size) * size * 4) return std::nullopt;
  return result;
}

std::optional<TrayImage> render_tray_icon(int size) { return render_tray_icon_from(context::app_icon_png(), size); }

std::expected<std::string, std::string> encode_tray_icon_png(const TrayImage& image) {
  if (auto started = thumbnails::start_image_library(); !started) return std::unexpected(started.error());
  // The wrapper points into the pixels of `image` without copying; libvips refuses a buffer too
  // small for the stated dimensions.
  ImageRef wrapped(vips_image_new_from_memory(image.rgba.data(), image.rgba.size(), image.width, image.height, 4,
                                              VIPS_FORMAT_UCHAR));
  // Copies the error text before clearing libvips' shared buffer, so a later failure does not
  // repeat this one's message.
  auto failed = [] {
    char* buffer = vips_error_buffer_copy();
    std::string text = buffer != nullptr && *buffer != '\0' ? buffer : "unable to encode the tray icon";
    g_free(buffer);
    vips_error_clear();
    return std::unexpected(text);
  };
  if (!wrapped) return failed();
  void* png = nullptr;
  std::size_t length = 0;
  if (vips_pngsave_buffer(wrapped.get(), &png, &length, "strip", TRUE, nullptr) != 0) return failed();
  std::string bytes(static_cast<const char*>(png), length);
  g_free(png);
  return bytes;
}

}  // namespace corvanta::desktop_lifecycle
