/*
 * Opens the files a thumbnail is read from and written to, and works out decode limits and output
 * dimensions. An opened source keeps its descriptor and fstat result together, so later steps can
 * rely on metadata of the file they read.
 */
#include "thumbnails/thumbnail_source.h"

#include <algorithm>
#include <cerrno>
#include <cmath>

#include <fcntl.h>
#include <fmt/format.h>

#include "platform/io_error.h"

namespace corvanta::thumbnails {

std::expected<ThumbnailSource, std::string> open_thumbnail_source(const std::filesystem::path& path) {
  ThumbnailSource source;
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; the regular-file check
  // below then rejects it.
  source.fd = platform::UniqueFd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!source.fd.valid()) return std::unexpected(platform::io_error_from_errno(errno).message);
  if (::fstat(source.fd.get(), &source.metadata) != 0) {
    return std::unexpected(platform::io_error_from_errno(errno).message);
  }
  if (!S_ISREG(source.metadata.st_mode)) return std::unexpected(std::string("not a regular file"));
  return source;
}

bool decode_dimensions_allowed(std::uint64_t width, std::uint64_t height) {
  // The sides are tested first, so the product is taken only of sides within the limit.
  return width <= kMaxDecodeSide && height <= kMaxDecodeSide && width * height <= kMaxDecodePixels;
}

std::string decode_dimensions_refusal(std::uint64_t width, std::uint64_t height) {
  return fmt::format("image of {} x {} pixels exceeds the decoding limit", width, height);
}

FittedSize fit_within(double width, double height, std::uint32_t size) {
  // The negated comparisons also catch NaN, which would pass a plain <= 0 test.
  if (!(width > 0) || !(height > 0)) return {};
  const double scale = static_cast<double>(size) / std::max(width, height);
  const auto side = [&](double extent) {
    // For size 320, 4000 x 3000 becomes 320 x 240. A 10000 x 10 strip would round to height 0 and
    // is raised to 1. Smaller inputs are scaled up: 100 x 50 gives 320 x 160.
    return static_cast<int>(std::clamp(std::lround(extent * scale), 1L, static_cast<long>(size)));
  };
  return {side(width), side(height)};
}

std::expected<platform::UniqueFd, std::string> open_thumbnail_target(const std::filesystem::path& path) {
  // Without O_CREAT the target must already exist, as the file reserved by the caller does;
  // O_TRUNC drops whatever an earlier attempt wrote.
  platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(platform::io_error_from_errno(errno).message);
  return fd;
}

}  // namespace corvanta::thumbnails
