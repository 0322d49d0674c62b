/*
 * Derives the ids and types of a found media file from its name, path and size alone, without
 * opening it. Both ids come from labelled_digest_prefix and differ by label; the media type chosen
 * by extension is the input for classify_existing_file_type.
 */
#include "native_receiver/library/existing_media_file.h"

#include <array>
#include <utility>

#include "native_receiver/state/ascii_text.h"
#include "native_receiver/state/file_hash.h"

namespace corvanta::native_receiver::library {
namespace {

// The labels are hashed, so changing one changes every id made with it.
constexpr std::string_view kResourceIdLabel = "corvanta-existing-backup-resource";
constexpr std::string_view kAssetIdLabel = "corvanta-existing-backup-asset";

std::string labelled_digest_prefix(std::string_view label, std::string_view relative_path,
                                   std::uint64_t size) {
  std::array<char, 8> size_bytes{};
  for (std::size_t i = 0; i < size_bytes.size(); ++i) {
    // Shifting gives the same bytes on any machine: size 258 becomes 02 01 and six zeros.
    size_bytes[i] = static_cast<char>((size >> (8 * i)) & 0xff);
  }
  state::Sha256 hasher;
  // No separators are needed: the label is fixed and the size always fills the last 8 bytes, so
  // the path between them is unambiguous.
  hasher.update(label);
  hasher.update(relative_path);
  hasher.update(std::string_view(size_bytes.data(), size_bytes.size()));
  return state::sha256_finish_hex(std::move(hasher)).substr(0, 32);
}

// Extensions must be lower case here, since only the file name's side is lowered.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kMediaTypes{{
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"png", "image/png"},
    {"heic", "image/heic"},
    {"heif", "image/heif"},
    {"dng", "image/x-adobe-dng"},
    {"mov", "video/quicktime"},
    {"mp4", "video/mp4"},
    {"m4v", "video/x-m4v"},
}};

}  // namespace

std::string make_existing_file_resource_id(std::string_view relative_path, std::uint64_t size) {
  return "legacy-" + labelled_digest_prefix(kResourceIdLabel, relative_path, size);
}

std::string make_existing_file_asset_id(std::string_view relative_path, std::uint64_t size) {
  return "legacy-import/" + labelled_digest_prefix(kAssetIdLabel, relative_path, size);
}

std::string_view media_type_for_file_name(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  // ".png" has no extension, "a.b.JPG" gives jpg, and "clip." gives an empty one that matches
  // nothing.
  if (dot != std::string_view::npos && dot > 0) {
    const std::string extension = state::ascii_lowercase(file_name.substr(dot + 1));
    for (const auto& [known, media_type] : kMediaTypes) {
      if (extension == known) return media_type;
    }
  }
  return "application/octet-stream";
}

std::string_view classify_existing_file_type(std::string_view media_type) {
  if (media_type.starts_with("video/")) return "existing_video";
  if (media_type.starts_with("image/")) return "existing_photo";
  return "existing_media";
}

}  // namespace corvanta::native_receiver::library
