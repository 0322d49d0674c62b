// Turns one parsed request into one response: /health, the two receiver-wide
// guards (a usable receiver lock, a reachable backup folder), target resolution,
// the caller's identity from the bearer token, and dispatch through the route table.
#pragma once

#include <span>
#include <string_view>

#include "native_receiver/api/receiver_request.h"
#include "native_receiver/api/receiver_response.h"
#include "native_receiver/runtime/backup_space_creator.h"
#include "native_receiver/runtime/route_table.h"
#include "native_receiver/state/receiver_state.h"

namespace corvanta::native_receiver::runtime {

// Never fails: every failure comes back as an error reply. Takes the receiver lock
// at most twice (the guards, then the locked dispatch with its handler); "own"
// routes are called without it.
// `create_backup_space` is the receiver's creator of backup spaces, or null.
[[nodiscard]] api::ReceiverResponse route_request(api::ReceiverRequest request,
                                             const state::SharedReceiverState& shared,
                                             std::string_view peer,
                                             const BackupSpaceCreator* create_backup_space = nullptr);

// route_request over another table, so that the dispatch rules can be driven with
// handlers of a test's own.
[[nodiscard]] api::ReceiverResponse route_request_with(std::span<const Route> routes,
                                                  api::ReceiverRequest request,
                                                  const state::SharedReceiverState& shared,
                                                  std::string_view peer,
                                                  const BackupSpaceCreator* create_backup_space = nullptr);

}  // namespace corvanta::native_receiver::runtime
