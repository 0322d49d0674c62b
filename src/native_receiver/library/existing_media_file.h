// What a media file found in a backup folder is called and what it is: its two
// stable ids and its media and resource types, all from its name, relative path
// and size.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvanta::native_receiver::library {

// "legacy-" and 32 hex digits of SHA-256 over the label
// "corvanta-existing-backup-resource", the relative path text and the size as
// 8 bytes little-endian.
std::string make_existing_file_resource_id(std::string_view relative_path, std::uint64_t size);

// "legacy-import/" and 32 hex digits of the same digest under the label
// "corvanta-existing-backup-asset".
std::string make_existing_file_asset_id(std::string_view relative_path, std::uint64_t size);

// By the extension after the last "." of the name (not a leading one), ASCII
// letters compared without case; "application/octet-stream" for any other.
std::string_view media_type_for_file_name(std::string_view file_name);

// "existing_video", "existing_photo" or "existing_media" by the media type.
std::string_view classify_existing_file_type(std::string_view media_type);

}  // namespace corvanta::native_receiver::library
