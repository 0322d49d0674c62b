// The chunk route: a paired phone sends the bytes of one resource in consecutive
// pieces. The checks run under the receiver lock; the write and the sync of the
// staging file run without it; the count is committed under the lock again.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "native_receiver/api/receiver_response.h"
#include "native_receiver/api/request_body.h"
#include "native_receiver/state/receiver_state.h"

namespace corvanta::native_receiver::uploads {

// Writes `body` at `offset` of the resource's staging file when the offset is
// the resource's received_bytes; a chunk below it is acknowledged without being
// written. The checks use the body's declared size only, so a refused chunk's
// body is never read here; an accepted one goes to the file piece by piece as
// it arrives and is synced once at its end. A body that fails midway counts for
// nothing. While a chunk is being written, another request for the resource is
// refused with 503, except the same device's at the same offset: it takes over,
// and the older request ends with 409 without writing another byte. Takes and
// releases the receiver lock itself.
api::ReceiverResponse write_chunk(const state::SharedReceiverState& receiver,
                                  std::optional<std::string_view> authorization,
                                  std::string_view upload_id, std::string_view resource_id,
                                  std::uint64_t offset, api::RequestBody& body);

// The same for a body held in memory.
api::ReceiverResponse write_chunk(const state::SharedReceiverState& receiver,
                                  std::optional<std::string_view> authorization,
                                  std::string_view upload_id, std::string_view resource_id,
                                  std::uint64_t offset, std::span<const std::uint8_t> body);

}  // namespace corvanta::native_receiver::uploads
