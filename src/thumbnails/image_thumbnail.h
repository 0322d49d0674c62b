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
#include <string_view>

#include "thumbnails/thumbnail_source.h"

namespace corvanta::thumbnails {

// The reasons a user sees for a failed image; the library's own words go to the
// program's log.
inline constexpr std::string_view kFormatNotSupported = "the file's format is not supported";
inline constexpr std::string_view kImageTooLarge = "the image is too large";
inline constexpr std::string_view kFileUnreadable = "the file could not be read";
inline constexpr std::string_view kThumbnailNotWritten = "the thumbnail could not be written";

// Starts libvips once per process (untrusted loaders blocked, no operation cache).
// Fails when the library cannot start.
[[nodiscard]] std::expected<void, std::string> start_image_library();

// The thumbnail of the image on `source_fd` into the reserved file `target`.
// Errors: "unable to open image resource: {reason}", "unable to detect image
// format: {reason}", "thumbnail format is not supported by the bundled decoder:
// {reason}", "unable to decode image resource: {reason}" (also for dimensions
// over the limit and a passed deadline), "unable to create thumbnail cache file:
// {error}", "unable to encode thumbnail: {reason}", each reason one of the texts
// above, taken from the step that failed.
[[nodiscard]] std::expected<void, std::string> render_image_thumbnail(int source_fd,
                                                                      const std::filesystem::path& target,
                                                                      std::uint32_t size, Deadline deadline);

// Writes rows of 8-bit RGB (3 bytes per pixel, `stride` bytes per row), turned
// clockwise by `quarter_turns` quarter turns, as the thumbnail JPEG into `target_fd`
// and syncs it. Error: "unable to encode thumbnail: {reason}".
[[nodiscard]] std::expected<void, std::string> encode_rgb_thumbnail(int target_fd, const std::uint8_t* pixels,
                                                                    int width, int height, int stride,
                                                                    int quarter_turns);

}  // namespace corvanta::thumbnails
