// The storage reservation rule: every byte still expected plus a safety reserve
// must fit in the free space of the backup volume. Applied to each manifest and
// again before each chunk.
#pragma once

#include <cstdint>
#include <expected>

#include "native_receiver/api/api_error.h"
#include "native_receiver/state/receiver_state.h"

namespace corvanta::native_receiver::uploads {

struct BackupCapacity {
  std::uint64_t available_bytes = 0;    // free for this process on the backup volume
  std::uint64_t outstanding_bytes = 0;  // still expected by resources already known
  std::uint64_t required_bytes = 0;     // new + outstanding + safety reserve
};

// 503 backup_storage_unavailable when the backup root is not a folder; the
// free-space probe's failure as a storage error; 413 "manifest byte total is
// too large" when the bytes cannot be counted with the reserve; 507
// insufficient_storage when less than the required bytes are free.
// Requires: the receiver lock is held (the outstanding bytes come from the
// library index).
[[nodiscard]] std::expected<BackupCapacity, api::ApiError> check_backup_capacity(
    const state::NativeReceiverState& state, std::uint64_t new_bytes);

}  // namespace corvanta::native_receiver::uploads
