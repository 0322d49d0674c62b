// One row of a library page as the phone's and the desktop's library views read
// it: the resource's own facts, who uploaded it, whether the phone still holds
// its copy and where the receiver files such media. Never the staging path or
// the transfer-speed fields.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "native_receiver/state/native_resource.h"
#include "native_receiver/state/receiver_state.h"

namespace corvanta::native_receiver::library {

// The 30-member object of `resource`, with the row's `removed`, `device_id`
// and `device_name` columns; the Desktop session sees found files ("legacy-import")
// as "unknown" on the phone.
// Requires: the receiver lock is held.
nlohmann::json build_library_resource_json(const state::NativeReceiverState& state,
                                           const state::NativeResource& resource, bool removed,
                                           std::string_view device_id_column,
                                           std::string_view device_name_column,
                                           bool desktop_session);

}  // namespace corvanta::native_receiver::library
