// The reply of a thumbnail request and the request's work on a blocking worker:
// prune the cache when idle, key the file by its opened descriptor, make or reuse
// the cache file and return its bytes as a JPEG data URL.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace corvanta::thumbnails {

struct ResourceThumbnail {
  std::string resource_id;
  std::optional<std::string> data_url;  // "data:image/jpeg;base64,..."; none without a thumbnail
  std::optional<std::string> reason;    // why there is none; none on success
};

// Compact JSON, keys in declaration order.
std::string serialize_resource_thumbnail(const ResourceThumbnail& record);

// The worker's part of a request whose file is supported and whose cache folder is
// known. A failure becomes the reason.
ResourceThumbnail make_resource_thumbnail(const std::string& resource_id, const std::filesystem::path& final_path,
                                          const std::filesystem::path& cache_folder, std::uint32_t size, bool video);

}  // namespace corvanta::thumbnails
