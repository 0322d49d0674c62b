// The desktop's check before its player opens a backed-up video straight from
// the backup space: the library row must still describe the file on disk.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace corvanta::native_receiver::uploads {

// The canonical path of the row's "final_path" when it is a non-empty regular
// .mov, .mp4 or .m4v file whose length is the row's unsigned "size"; else the
// failure text for the interface. Reads only the file system; no lock.
[[nodiscard]] std::expected<std::filesystem::path, std::string> check_verified_video_source(
    const nlohmann::json& row);

}  // namespace corvanta::native_receiver::uploads
