// The media file a thumbnail is made from, opened once: the decoders read from
// this descriptor and the cache key comes from its fstat, so a path swapped for a
// link or another file after the open changes nothing, and a FIFO or device named
// like a photo is refused before any decoder waits on it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include <sys/stat.h>

#include "platform/env.h"

namespace corvanta::thumbnails {

// Bounds on what a phone-supplied file may make the decoders do: the header's
// dimensions are checked against these before any pixel is decoded, and one
// thumbnail may take this long before its decoding is stopped.
inline constexpr std::uint64_t kMaxDecodePixels = std::uint64_t{1} << 28;
inline constexpr std::uint64_t kMaxDecodeSide = 65'535;
inline constexpr std::chrono::seconds kThumbnailTimeLimit{15};
// The largest side a rendered thumbnail may have.
inline constexpr int kMaxThumbnailSide = 2048;
inline constexpr int kThumbnailJpegQuality = 72;

using Deadline = std::chrono::steady_clock::time_point;

struct ThumbnailSource {
  platform::UniqueFd fd;
  struct stat metadata {};
};

// Opens without following a link and without blocking (O_NOFOLLOW|O_NONBLOCK) and
// requires a regular file. The error is the system's text, or "not a regular file".
[[nodiscard]] std::expected<ThumbnailSource, std::string> open_thumbnail_source(const std::filesystem::path& path);

// True when the dimensions are within kMaxDecodePixels and kMaxDecodeSide.
bool decode_dimensions_allowed(std::uint64_t width, std::uint64_t height);
// "image of W x H pixels exceeds the decoding limit".
std::string decode_dimensions_refusal(std::uint64_t width, std::uint64_t height);

// The largest width and height within size by size with the aspect ratio kept,
// at least 1 pixel per side; smaller images are scaled up.
struct FittedSize {
  int width = 0;
  int height = 0;
};
FittedSize fit_within(double width, double height, std::uint32_t size);

// Opens a reserved temporary file for the thumbnail's bytes, truncating it; the
// error is the system's text.
[[nodiscard]] std::expected<platform::UniqueFd, std::string> open_thumbnail_target(const std::filesystem::path& path);

}  // namespace corvanta::thumbnails
