// The JSON index files of older versions: where they are found in a backup
// space and how they are removed once the index database holds their state.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvanta::native_receiver::state {

inline constexpr std::string_view kLegacyIndexFileName = "receiver-index.json";       // in .corvanta
inline constexpr std::string_view kOlderLegacyIndexFileName = "corvanta_native_index.json";  // in the root

// The first of .corvanta/receiver-index.json and corvanta_native_index.json (in
// the root) that is a regular file, not a folder or a link.
std::optional<std::filesystem::path> find_legacy_receiver_index_file(
    const std::filesystem::path& backup_root);

// Removes both files where they are regular files; stops at the first removal
// that fails for a reason other than the file being gone.
[[nodiscard]] std::expected<void, std::string> remove_legacy_receiver_index_files(
    const std::filesystem::path& backup_root);

}  // namespace corvanta::native_receiver::state
