// Removing the staging files of resources that are dropped before they were
// filed (device revoke and unpair).
#pragma once

#include <vector>

#include "native_receiver/state/native_resource.h"
#include "native_receiver/state/receiver_state.h"

namespace corvanta::native_receiver::uploads {

// Deletes each record's staging file when it lies inside the staging folder,
// then each folder that held one when it is empty (never recursively). Files
// that are already gone are fine; every other failure is only logged as a
// "staging_cleanup_warning". A temporary path outside the staging folder is
// left alone.
// Requires: the receiver lock is held.
void remove_staged_upload_files(const state::NativeReceiverState& state,
                                const std::vector<state::NativeResource>& records);

}  // namespace corvanta::native_receiver::uploads
