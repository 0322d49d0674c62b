// Moving the contents of the older visible metadata folders into .corvanta.
// Tidy-up only: nothing here fails or reports; whatever cannot be moved stays put.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace corvanta::native_receiver::state {

// When root/legacy_name is a real folder (not a link): creates root/first/second,
// merges the legacy folder into it and removes the legacy folder once empty.
void migrate_legacy_metadata_folder(const std::filesystem::path& backup_root,
                                    std::string_view legacy_name, std::string_view first,
                                    std::string_view second);

// A free path in `target` for an entry called `name`: target/name when nothing
// (not even a dangling link) is there, else "<stem>-migrated-<n>[.<ext>]" for the
// first free n from 1 to 999, else "<stem>-migrated-<Unix seconds>" when that is
// free too; nothing when every name is taken.
std::optional<std::filesystem::path> unique_migration_target(const std::filesystem::path& target,
                                                             const std::filesystem::path& name);

// Moves a regular file or a folder (tested without following links) to
// `destination` without ever replacing what is there: a rename that refuses an
// existing target, else for a file an exclusive copy and removal of the original,
// for a folder a merge of its entries and its removal once empty. Anything else,
// and anything that fails, stays where it is. Folders are made only below
// `backup_root`, which holds `destination`.
void move_entry_noreplace(const std::filesystem::path& backup_root, const std::filesystem::path& entry,
                          const std::filesystem::path& destination);

// move_entry_noreplace of `entry` to unique_migration_target in `target`.
void merge_entry_into(const std::filesystem::path& backup_root, const std::filesystem::path& entry,
                      const std::filesystem::path& target);

// Moves every entry of `source` into `target`, recursing into folders, never
// overwriting or replacing anything in `target`: a clashing name is moved beside it
// as "<stem>-migrated-<n>[.<ext>]". Links are left where they are. Folders are
// made only below `backup_root`, which holds `target`.
void merge_directory_into(const std::filesystem::path& backup_root,
                          const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace corvanta::native_receiver::state
