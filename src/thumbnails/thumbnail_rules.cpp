/*
 * Decides from media type and extension whether a file gets a thumbnail, how large it is and where
 * it is cached. Nothing here keeps state; the library root comes from a callback supplied by the
 * caller. The cache key hashes one byte string built field by field, so the order and width of the
 * fields are part of each cache name, and changing them leaves existing cache files unmatched.
 */
#include "thumbnails/thumbnail_rules.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "native_receiver/state/file_hash.h"
#include "native_receiver/state/utf8_text.h"

namespace corvanta::thumbnails {
namespace {

namespace state = native_receiver::state;

// Changes only the bytes A to Z and ignores the locale, so the bytes of multi-byte UTF-8
// characters pass through unaltered.
std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// The lower-cased extension without its dot; empty when there is none.
std::string lower_extension(const std::filesystem::path& path) {
  const std::string extension = path.extension().native();
  // A name that ends in a bare dot has the extension "." and counts as having none; "IMG.JPG"
  // gives "jpg".
  if (extension.size() < 2) return {};
  return ascii_lower(std::string_view(extension).substr(1));
}

bool media_type_contains(const std::optional<std::string>& media_type, std::string_view word) {
  return media_type && ascii_lower(*media_type).find(word) != std::string::npos;
}

template <typename T>
void append_le(std::string& out, T value) {
  // Lowest byte first, whatever the byte order of the host: 320 as a 32-bit value is 0x140 and is
  // appended as 40 01 00 00.
  for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

}  // namespace

bool is_video_resource(const std::optional<std::string>& media_type, const std::filesystem::path& final_path) {
  if (media_type_contains(media_type, "video")) return true;
  // Reached for any media type without "video", so a file named clip.mov with the type image/heic
  // still counts as a video.
  const std::string extension = lower_extension(final_path);
  return extension == "mov" || extension == "mp4" || extension == "m4v";
}

bool supports_thumbnail(const std::optional<std::string>& media_type, const std::filesystem::path& final_path) {
  if (is_video_resource(media_type, final_path)) return true;
  if (media_type_contains(media_type, "image") || media_type_contains(media_type, "photo")) return true;
  static constexpr std::array<std::string_view, 27> kExtensions = {
      "heic", "heif", "jpeg", "tiff", "webp", "arw", "bmp", "cr2", "cr3", "dng", "erf", "exr", "gif", "hdr",
      "ico",  "jpg",  "nef",  "nrw",  "orf",  "pef", "png", "raf", "raw", "rw2", "sr2", "srf", "tif"};
  const std::string extension = lower_extension(final_path);
  // An empty extension matches no entry, so a file with neither a telling media type nor an
  // extension is not supported.
  return std::ranges::find(kExtensions, extension) != kExtensions.end();
}

std::uint32_t thumbnail_size_for(bool expanded, bool video) {
  return expanded && !video ? kExpandedThumbnailSize : kThumbnailSize;
}

std::expected<std::filesystem::path, std::string> thumbnail_cache_dir(const std::filesystem::path& final_path,
                                                                      const FindLibraryRoot& find_library_root) {
  // Calling an empty std::function would throw, so a missing callback is treated like a path
  // outside every known library.
  std::optional<std::filesystem::path> root = find_library_root ? find_library_root(final_path) : std::nullopt;
  if (!root) return std::unexpected(std::string(kOutsideKnownLibrary));
  return thumbnail_cache_dir_of_root(*root);
}

std::filesystem::path thumbnail_cache_dir_of_root(const std::filesystem::path& library_root) {
  return library_root / ".corvanta-cache" / "thumbnails";
}

std::string thumbnail_cache_key(const std::filesystem::path& final_path, const struct stat& metadata,
                                std::uint32_t size, bool video) {
  std::string input(kThumbnailKeyLabel);
  append_le<std::uint32_t>(input, size);
  input.push_back(video ? 1 : 0);
  // The path is the one field of varying length. The label, size and flag before it and the 20
  // bytes after it have fixed widths, so the fields need no separators.
  input += state::lossy_utf8(final_path.native());
  // A negative size is raised to 0 first, because the unsigned cast would turn it into a huge
  // number.
  append_le<std::uint64_t>(input, static_cast<std::uint64_t>(std::max<off_t>(metadata.st_size, 0)));
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  if (metadata.st_mtim.tv_sec >= 0) {
    seconds = static_cast<std::uint64_t>(metadata.st_mtim.tv_sec);
    nanoseconds = static_cast<std::uint32_t>(metadata.st_mtim.tv_nsec);
  }
  append_le<std::uint64_t>(input, seconds);
  append_le<std::uint32_t>(input, nanoseconds);
  return state::sha256_hex(input);
}

}  // namespace corvanta::thumbnails
