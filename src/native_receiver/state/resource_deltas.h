// Writing single resources of a running receiver to its index database, each
// call in one small committed transaction, so that per-chunk progress is
// durable without rewriting the whole state. A delta creates or replaces a
// row and never changes its `removed` flag.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "native_receiver/state/receiver_state.h"

namespace corvanta::native_receiver::state {

// The row of one resource of the state; "receiver resource {id} no longer
// exists" (the database untouched) when the state does not hold it.
// Requires: the receiver lock is held.
[[nodiscard]] std::expected<void, std::string> persist_resource_delta(
    const NativeReceiverState& state, std::string_view resource_id);

// The rows of the listed resources in one transaction; ids the state does not
// hold are passed over. Requires: the receiver lock is held.
[[nodiscard]] std::expected<void, std::string> persist_resource_deltas(
    const NativeReceiverState& state, std::span<const std::string> resource_ids);

// persist_resource_delta, then, when the library index shows every resource of
// the upload verified or failed, the device files are rewritten. Can fail after
// the delta has committed. Requires: the receiver lock is held, and the
// library index already reflects the change.
[[nodiscard]] std::expected<void, std::string> persist_resource_delta_and_device_index(
    const NativeReceiverState& state, std::string_view upload_id, std::string_view resource_id);

}  // namespace corvanta::native_receiver::state
