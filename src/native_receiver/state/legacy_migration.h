// Moving the contents of the older visible metadata folders into .corvanta.
// Tidy-up only: nothing here fails or reports; whatever cannot be moved stays put.
#pragma once

#include <filesystem>
#include <string_view>

namespace corvanta::native_receiver::state {

// When root/legacy_name is a real folder (not a link): creates root/first/second,
// merges the legacy folder into it and removes the legacy folder once empty.
void migrate_legacy_metadata_folder(const std::filesystem::path& backup_root,
                                    std::string_view legacy_name, std::string_view first,
                                    std::string_view second);

// Moves every entry of `source` into `target`, recursing into folders, never
// overwriting or replacing anything in `target`: a clashing name is moved beside it
// as "<stem>-migrated-<n>[.<ext>]". Links are left where they are. Folders are
// made only below `backup_root`, which holds `target`.
void merge_directory_into(const std::filesystem::path& backup_root,
                          const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace corvanta::native_receiver::state
