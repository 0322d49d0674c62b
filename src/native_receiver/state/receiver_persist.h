// Writing a running receiver's whole state to its index database: the
// projection of the state onto its persisted form, and the full persist.
#pragma once

#include <expected>
#include <map>
#include <string>

#include "native_receiver/state/native_receiver_persist.h"
#include "native_receiver/state/receiver_state.h"

namespace corvanta::native_receiver::state {

// The persisted part of `state` with `resources` as its resources: the full
// persist passes a copy of all of them, writers of the base state alone pass
// none. Desktop-session token hashes are left out: they never outlive a start.
// Requires: the receiver lock is held.
NativeReceiverPersist project_receiver_persist(const NativeReceiverState& state,
                                               std::map<std::string, NativeResource> resources);

// Stores the whole state (base row and every resource row, in one transaction)
// and rewrites the device files. Leaves the state untouched when it fails.
// Requires: the receiver lock is held.
[[nodiscard]] std::expected<void, std::string> persist_receiver_index(
    const NativeReceiverState& state);

}  // namespace corvanta::native_receiver::state
