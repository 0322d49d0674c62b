// Pruning the staging folder of upload temporary files that no unfinished
// resource refers to. Tidy-up only: nothing here fails or reports.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "native_receiver/state/native_resource.h"

namespace corvanta::native_receiver::state {

// Staging files younger than this stay even when nothing refers to them: an
// upload may be about to record them.
inline constexpr std::chrono::seconds kStagingFileMaxAge{86'400};

// The temp_path of each resource that is not "verified" and has a temp_path
// that is not blank (kept untrimmed).
std::set<std::filesystem::path> collect_unverified_temp_paths(
    const std::map<std::string, NativeResource>& resources);

// Deletes every file below `folder` that is not one of `referenced` (compared
// component by component) and was last modified more than kStagingFileMaxAge
// before now; recurses into sub-folders and removes those left empty. Links are
// neither followed nor deleted. `folder` itself is removed when empty only with
// `remove_when_empty`.
void remove_unreferenced_staging_files(const std::filesystem::path& folder,
                                       const std::set<std::filesystem::path>& referenced,
                                       bool remove_when_empty);

}  // namespace corvanta::native_receiver::state
