/*
 * Decides whether new bytes fit beside the transfers already known, and returns the figures behind
 * the decision. The folder is checked before free space is probed, and the sums come last, so the
 * first failing step determines the error. With new_bytes at 0 it only asks whether the known
 * transfers still fit.
 */
#include "native_receiver/uploads/backup_capacity.h"

#include <fmt/format.h>

#include "native_receiver/state/backup_layout.h"
#include "native_receiver/uploads/storage_errors.h"
#include "native_receiver/uploads/upload_constants.h"
#include "platform/env.h"

namespace corvanta::native_receiver::uploads {

std::expected<BackupCapacity, api::ApiError> check_backup_capacity(
    const state::NativeReceiverState& state, std::uint64_t new_bytes) {
  if (!state::ensure_backup_folder_available(state.backup_root)) {
    return std::unexpected(api::ApiError{std::string(state::kBackupFolderUnavailable),
                                             "backup_storage_unavailable", 503});
  }
  auto free_space = platform::env().free_space(state.backup_root);
  if (!free_space) {
    return std::unexpected(classify_storage_io_error("unable to check backup capacity",
                                                     std::move(free_space.error())));
  }

  // These totals are kept up to date as chunks are committed, which saves a walk over all
  // resources; an index left stale would falsify the reservation.
  const state::ResourceStatistics& totals = state.library_index.totals;
  BackupCapacity capacity;
  capacity.available_bytes = free_space->available_bytes;
  // The comparison keeps the unsigned subtraction from wrapping: totals of 100 and 40 leave 60
  // outstanding, while 40 and 40 leave 0.
  capacity.outstanding_bytes = totals.total_bytes > totals.capped_received_bytes
                                   ? totals.total_bytes - totals.capped_received_bytes
                                   : 0;
  std::uint64_t pending = 0;
  // Both the sum and its upper limit are tested before the reserve is added to it.
  if (__builtin_add_overflow(new_bytes, capacity.outstanding_bytes, &pending) ||
      pending > kLargestReservableBytes) {
    return std::unexpected(
        api::api_error_payload_too_large("manifest byte total is too large"));
  }
  capacity.required_bytes = pending + kStorageSafetyReserveBytes;
  // Exactly the required amount is enough.
  if (capacity.available_bytes < capacity.required_bytes) {
    return std::unexpected(api::ApiError{
        fmt::format("backup space needs {} bytes available for pending transfers and its safety "
                    "reserve, but only {} bytes are available",
                    capacity.required_bytes, capacity.available_bytes),
        "insufficient_storage", 507});
  }
  return capacity;
}

}  // namespace corvanta::native_receiver::uploads
