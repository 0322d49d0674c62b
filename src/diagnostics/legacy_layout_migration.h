// Moves what an older layout of a backup folder kept at its top level (the device
// report, the JSON index, the log folders "logs" and ".corvanta_logs", the
// temporary folder ".corvanta_tmp") into the hidden metadata folder ".corvanta".
// Nothing is ever replaced: a name that is taken gets a "-migrated-<n>" sibling.
// Links are never followed or moved. Nothing reports an error: whatever cannot be
// moved stays where it was, and the next call tries again. No lock is taken; a
// receiver may run on the same folder.
#pragma once

#include <filesystem>
#include <string_view>

namespace corvanta::diagnostics {

// Every move, in this order: DeviceInfos.md, corvanta_native_index.json (as
// .corvanta/receiver-index.json), logs, .corvanta_logs, .corvanta_tmp. The root
// text is trimmed of white space; an empty one moves nothing.
void migrate_legacy_backup_layout(std::string_view root_text);

// Moves root/legacy_name to root/first/second unless a file is there already, in
// which case the legacy copy is deleted (the new one wins). A top-level
// DeviceInfos.md is deleted only when it is this program's own report.
void migrate_legacy_file(const std::filesystem::path& root, std::string_view legacy_name,
                         std::string_view first, std::string_view second);

// Moves the regular files "receiver.log", "network-performance.log" and
// "corvanta-recent-logs-*.txt" of a legacy log folder into `target` and removes
// the legacy folder when nothing else is left in it.
void migrate_legacy_log_folder(const std::filesystem::path& legacy,
                               const std::filesystem::path& target);

// Moves the whole tree of a legacy folder into `target`, then removes it if empty.
void migrate_legacy_folder(const std::filesystem::path& legacy, const std::filesystem::path& target);

// Removes `folder` when it is a folder (not a link) without any entry.
void remove_dir_if_empty(const std::filesystem::path& folder);

}  // namespace corvanta::diagnostics
