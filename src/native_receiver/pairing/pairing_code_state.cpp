/*
 * Keeps the pairing code together with the state that depends on it: expiry, lock, failure counts,
 * rebind authorization and the invitation. New codes go in through set_pairing_code, which resets
 * the lock and counts. Expiry is noticed only when a caller asks, so rotate_expired_pairing_code
 * has to run before the code or lock is relied on.
 */
#include "native_receiver/pairing/pairing_code_state.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "native_receiver/pairing/pairing_code.h"
#include "native_receiver/pairing/phone_selection.h"
#include "platform/utc_time.h"

namespace corvanta::native_receiver::pairing {
namespace {

// Stops at the maximum: an eight-bit counter stays at 255 rather than wrapping to 0 and falling
// below a limit again.
template <typename Counter>
Counter saturating_increment(Counter& counter) {
  if (counter < std::numeric_limits<Counter>::max()) ++counter;
  return counter;
}

}  // namespace

// A caller that wants a lock or a rebind authorization alongside the new code must set it after
// this call, which clears both.
void set_pairing_code(state::NativeReceiverState& state, std::string code) {
  state.pairing_code = std::move(code);
  state.rebind_authorized.reset();
  state.pairing_code_expires_at = platform::unix_now_seconds() + kPairingCodeLifetimeSeconds;
  state.pairing_locked = false;
  state.pairing_failure_count = 0;
  state.pairing_failures_by_source.clear();
}

std::expected<void, std::string> rotate_pairing_code(state::NativeReceiverState& state) {
  auto code = generate_pairing_code(state.pairing_code);
  if (code) {
    set_pairing_code(state, std::move(*code));
    return {};
  }
  // With no replacement drawn, the old code is withdrawn and pairing locked. The expiry of 0 makes
  // the next rotate_expired_pairing_code try again.
  state.pairing_code.clear();
  state.rebind_authorized.reset();
  state.pairing_invitation_expires_at.reset();
  state.pairing_code_expires_at = 0;
  state.pairing_locked = true;
  return std::unexpected(std::move(code.error()));
}

std::expected<void, std::string> rotate_expired_pairing_code(state::NativeReceiverState& state) {
  if (platform::unix_now_seconds() < state.pairing_code_expires_at) return {};
  return rotate_pairing_code(state);
}

void prune_pairing_replays(state::NativeReceiverState& state) {
  std::uint64_t now = platform::unix_now_seconds();
  std::erase_if(state.pairing_replays,
                [now](const auto& entry) { return entry.second.expires_at < now; });
}

PairingFailureCounts record_wrong_pairing_code(state::NativeReceiverState& state,
                                               std::string_view source) {
  PairingFailureCounts counts;
  // operator[] starts a new source at zero, so its first wrong code returns 1.
  counts.source = saturating_increment(state.pairing_failures_by_source[std::string(source)]);
  counts.total = saturating_increment(state.pairing_failure_count);
  return counts;
}

bool has_paired_phone(const state::NativeReceiverState& state) {
  return std::ranges::any_of(state.devices,
                             [](const auto& entry) { return is_phone_device(entry.second); });
}

bool is_pairing_invitation_open(const state::NativeReceiverState& state) {
  return state.pairing_invitation_expires_at &&
         platform::unix_now_seconds() < *state.pairing_invitation_expires_at &&
         !state.pairing_locked && !has_paired_phone(state);
}

std::expected<void, std::string> set_pairing_invitation_active(state::NativeReceiverState& state,
                                                               bool active) {
  if (!active) {
    state.pairing_invitation_expires_at.reset();
    return {};
  }
  if (auto rotated = rotate_expired_pairing_code(state); !rotated) return rotated;
  // Tested after the rotation, which may just have lifted an expired code's lock.
  if (state.pairing_locked || has_paired_phone(state)) {
    state.pairing_invitation_expires_at.reset();
    return {};
  }
  // Sharing the code's expiry keeps the invitation from outlasting the code it was opened with.
  state.pairing_invitation_expires_at = state.pairing_code_expires_at;
  return {};
}

}  // namespace corvanta::native_receiver::pairing
