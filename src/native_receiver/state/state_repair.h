// Repairs that the start-up load applies to a persisted state: records written
// by older versions, and resources whose verification or commit a crash cut
// short. Each returns whether it changed anything, so the load knows whether
// to write the state back.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "native_receiver/state/native_device.h"
#include "native_receiver/state/native_resource.h"

namespace corvanta::native_receiver::state {

inline constexpr std::string_view kVerificationInterrupted =
    "verification was interrupted and the temporary file is missing";
inline constexpr std::string_view kCommitInterrupted =
    "file commit was interrupted and neither a verified final file nor the temporary file is "
    "available";

// Puts each record's device_info into its normal form and clears any
// device_folder_name.
bool reconcile_device_metadata(std::map<std::string, NativeDevice>& devices);
bool reconcile_upload_metadata(std::map<std::string, NativeUpload>& uploads);

// Moves each temp_path that lies inside `old_folder` (compared component by
// component) to the same place below `new_folder`.
bool rebase_stored_paths(std::map<std::string, NativeResource>& resources,
                         const std::filesystem::path& old_folder,
                         const std::filesystem::path& new_folder);

// Takes every resource left "verifying" or "committing" back to "pending" or
// "uploading" (its temporary file is there), on to "verified" (its final file
// matches), or to "failed"; each one settled gets a new updated_at. Reads file
// metadata, and hashes final files.
bool settle_interrupted_resources(std::map<std::string, NativeResource>& resources,
                                  const std::filesystem::path& backup_root);

}  // namespace corvanta::native_receiver::state
