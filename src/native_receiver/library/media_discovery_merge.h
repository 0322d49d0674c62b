// Making one batch of discovered files part of the receiver: verified resources
// of the virtual upload "legacy-import", in memory (resources, library index,
// uploads) and in the index database (base row and one resource row each), in
// one immediate transaction. A failure leaves memory and database as before.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "native_receiver/state/native_resource.h"
#include "native_receiver/state/receiver_state.h"
#include "native_receiver/state/sqlite_connection.h"

namespace corvanta::native_receiver::library {

inline constexpr std::string_view kLegacyImportDeviceName = "Existing Backup Files";

struct MergedMedia {
  std::uint64_t added_files = 0;
  std::uint64_t added_bytes = 0;  // saturating
};

// The virtual upload as a merge builds it, created now.
state::NativeUpload make_legacy_import_upload();

// The "legacy-import" upload of `uploads`, or nullptr.
const state::NativeUpload* find_legacy_import_upload(const state::UploadMap& uploads);

// An index connection that the merges of one scan share: each batch then costs
// one commit, not an open, a checkpoint and a close. Empty until the first merge
// that writes; dropped after a failure. Owned by the scan and used on its
// merging thread alone; written only under the receiver lock.
using MergeConnection = std::optional<state::SqliteConnection>;

// Takes the batch over (it is empty afterwards, whatever the outcome). Records
// whose id, final path or relative path the receiver already knows are dropped.
// Requires: the receiver lock is not held; the merge takes it and keeps it to the end.
[[nodiscard]] std::expected<MergedMedia, std::string> merge_discovered_media(
    state::ReceiverStateCell& cell, std::vector<state::NativeResource>& batch,
    MergeConnection* kept_connection = nullptr);

}  // namespace corvanta::native_receiver::library
