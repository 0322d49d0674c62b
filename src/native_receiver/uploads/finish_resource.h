// The finish route: a phone that sent every byte of a resource asks for it to be
// verified (size and SHA-256 of the staging file, checked without the receiver
// lock) and filed. A second finish of a resource in verification waits for the
// first one's outcome.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "native_receiver/api/receiver_response.h"
#include "native_receiver/state/receiver_state.h"
#include "native_receiver/uploads/filing.h"

namespace corvanta::native_receiver::uploads {

// How long a second finish waits for the first one (by the Env's monotonic clock).
inline constexpr std::chrono::seconds kFinishWaitLimit{300};

// Takes and releases the receiver lock itself.
api::ReceiverResponse finish_resource(const state::SharedReceiverState& receiver,
                                          std::optional<std::string_view> authorization,
                                          std::string_view upload_id, std::string_view resource_id);

// What a failed finish leaves for the phone: with kKeepReceivedBytes a later
// finish verifies the same bytes anew; with kResendFromStart (every byte arrived
// but they are wrong) received_bytes goes back to 0 and the staging file is
// emptied, so that the status route has the phone send the whole file again.
enum class FinishFailureRecovery { kKeepReceivedBytes, kResendFromStart };

// Marks a resource still in verification "failed" with `message`, stores its
// row when the backup folder is there, and logs the failure. Never fails.
// Requires: the receiver lock is held.
void record_finish_failure(state::NativeReceiverState& state, const VerificationJob& job,
                           std::string_view message,
                           FinishFailureRecovery recovery = FinishFailureRecovery::kKeepReceivedBytes);

// Wakes every finish that waits for another one's outcome, so that it looks at
// the resource again (also after the monotonic clock moved, in tests).
void notify_finish_waiters();

}  // namespace corvanta::native_receiver::uploads
