// The Desktop session's paged audit of the whole library: a session fixes the
// list of stored resources when it opens; each page is hashed without the
// receiver lock and applied in one index transaction.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "native_receiver/api/receiver_response.h"
#include "native_receiver/state/receiver_state.h"

namespace corvanta::native_receiver::library {

// A session older than this many whole seconds (monotonic) is gone.
inline constexpr std::int64_t kLibraryAuditSessionMaxAgeSeconds = 1799;

// Removes every session whose age in whole seconds is above 1799.
// Requires: the receiver lock is held.
void expire_library_audit_sessions(std::map<std::string, state::LibraryAuditSession>& sessions,
                                   std::chrono::steady_clock::time_point now);

// POST /api/v1/library/audit with its parsed body. Takes and releases the
// receiver lock itself (several times per page).
api::ReceiverResponse handle_library_audit(const state::SharedReceiverState& receiver,
                                           std::optional<std::string_view> authorization,
                                           const nlohmann::json& body);

}  // namespace corvanta::native_receiver::library
