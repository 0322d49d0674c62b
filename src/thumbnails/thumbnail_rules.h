// Which backed-up files get a thumbnail, where their thumbnails are cached and
// under which name. The name (key) changes whenever the file's size or last-write
// time, the requested size or the video flag changes, so no file content is hashed.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>

namespace corvanta::thumbnails {

inline constexpr std::uint32_t kThumbnailSize = 320;
inline constexpr std::uint32_t kExpandedThumbnailSize = 1600;
inline constexpr std::string_view kThumbnailKeyLabel = "oriented-media-thumbnail-v2";
inline constexpr std::string_view kOutsideKnownLibrary = "resource is outside the known Corvanta backup library";

// True for a media type containing "video" (ASCII case ignored), else for the
// extensions mov, mp4 and m4v.
bool is_video_resource(const std::optional<std::string>& media_type, const std::filesystem::path& final_path);

// True for videos, media types containing "image" or "photo", and the image
// extensions the thumbnail decoders are offered (heic, jpg, png, raw formats...).
bool supports_thumbnail(const std::optional<std::string>& media_type, const std::filesystem::path& final_path);

// 1600 only for an expanded view of an image; videos and plain views use 320.
std::uint32_t thumbnail_size_for(bool expanded, bool video);

// The known backup library root that holds a path, or nothing.
using FindLibraryRoot = std::function<std::optional<std::filesystem::path>(const std::filesystem::path&)>;

// The cache folder: ".corvanta-cache/thumbnails" of the library root that holds
// `final_path`; else kOutsideKnownLibrary.
[[nodiscard]] std::expected<std::filesystem::path, std::string> thumbnail_cache_dir(
    const std::filesystem::path& final_path, const FindLibraryRoot& find_library_root);

// The cache folder of a known library root.
std::filesystem::path thumbnail_cache_dir_of_root(const std::filesystem::path& library_root);

// SHA-256, as 64 lower-case hex digits, of the label, the size (u32 LE), the video
// flag (one byte), the path as UTF-8, the file size (u64 LE) and the last-write
// time as seconds (u64 LE) and nanoseconds (u32 LE) since 1970; both 0 before.
std::string thumbnail_cache_key(const std::filesystem::path& final_path, const struct stat& metadata,
                                std::uint32_t size, bool video);

}  // namespace corvanta::thumbnails
