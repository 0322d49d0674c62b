// Making one thumbnail into its cache file. A valid cache file (a non-empty
// regular file) is reused untouched; otherwise the thumbnail is written to a
// temporary sibling "{key}.{pid}.{n}.tmp", created exclusively, synced and renamed
// over the cache file, so a cache file is never partial and a failed attempt
// leaves no temporary file behind.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "thumbnails/thumbnail_source.h"

namespace corvanta::thumbnails {

// The cache file when it is a valid one.
bool thumbnail_cache_file_is_valid(const std::filesystem::path& cache_file);

// Videos take the frame path; images the image decoder, then the frame path as
// its fallback (both texts joined by "; " when both fail).
[[nodiscard]] std::expected<void, std::string> generate_thumbnail(const ThumbnailSource& source,
                                                                  const std::filesystem::path& cache_file,
                                                                  std::uint32_t size, bool video);

// The same for a path, opened only when the cache file is not valid.
[[nodiscard]] std::expected<void, std::string> generate_thumbnail(const std::filesystem::path& final_path,
                                                                  const std::filesystem::path& cache_file,
                                                                  std::uint32_t size, bool video);

// The error of opening the resource, in the words of the path that would read it.
std::string open_resource_failure(bool video, const std::string& error);

}  // namespace corvanta::thumbnails
