// The image decoder path of thumbnails (libvips with libheif): decodes from the
// opened descriptor, scales with shrink-on-load to the fitted size, applies the EXIF
// orientation and writes an 8-bit sRGB JPEG of quality 72 without metadata.
//
// Only libvips' trusted loaders run: Debian's libvips can hand files to ImageMagick
// and through it to Ghostscript and other delegates, which never see a phone's file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "thumbnails/thumbnail_source.h"

namespace corvanta::thumbnails {

// Starts libvips once per process (untrusted loaders blocked, no operation cache).
// Fails when the library cannot start.
[[nodiscard]] std::expected<void, std::string> start_image_library();

// The thumbnail of the image on `source_fd` into the reserved file `target`.
// Errors: "unable to detect image format: {error}", "unable to decode image
// resource: {error}" (also for dimensions over the limit and a passed deadline),
// "unable to create thumbnail cache file: {error}", "unable to encode thumbnail:
// {error}".
[[nodiscard]] std::expected<void, std::string> render_image_thumbnail(int source_fd,
                                                                      const std::filesystem::path& target,
                                                                      std::uint32_t size, Deadline deadline);

// Writes rows of 8-bit RGB (3 bytes per pixel, `stride` bytes per row), turned
// clockwise by `quarter_turns` quarter turns, as the thumbnail JPEG into `target_fd`
// and syncs it. The error is the library's text.
[[nodiscard]] std::expected<void, std::string> encode_rgb_thumbnail(int target_fd, const std::uint8_t* pixels,
                                                                    int width, int height, int stride,
                                                                    int quarter_turns);

}  // namespace corvanta::thumbnails
