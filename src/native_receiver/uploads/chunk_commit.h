// Counting a chunk that was written outside the receiver lock: the re-check that
// the resource still expects it, the new byte count, the transfer speed, and the
// checkpoint row in the index.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "native_receiver/api/api_error.h"
#include "native_receiver/state/receiver_state.h"

namespace corvanta::native_receiver::uploads {

// What the unlocked file work of one chunk uses: copies taken under the lock,
// never references into the state.
struct PendingChunkWrite {
  std::filesystem::path backup_root;
  std::filesystem::path temp_path;
  std::string resource_id;
  std::string upload_id;
  std::uint64_t offset = 0;
  std::uint64_t chunk_bytes = 0;
  std::shared_ptr<state::ChunkWriteClaim> claim;  // the request's claim on the resource's writes
};

// {"received_bytes", "resource_id", "size", "status"} of the resource as it is.
nlohmann::json chunk_reply(const state::NativeResource& resource);

// Counts the written bytes when the resource still expects them at the write's
// offset and stores the resource's row; a failed row write puts the resource
// back. After a failure from the resource lookup on, a staging file that no
// resource refers to any more is removed.
// Requires: the receiver lock is held for the whole call.
[[nodiscard]] std::expected<nlohmann::json, api::ApiError> commit_chunk(
    state::NativeReceiverState& state, const PendingChunkWrite& write);

}  // namespace corvanta::native_receiver::uploads
