// The pairing code of a receiver with its expiry, the rate-limit counters and
// lock of the pair request, the replay records and the pairing invitation. All
// of it lives in memory only; callers hold the receiver lock.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "native_receiver/state/receiver_state.h"

namespace corvanta::native_receiver::pairing {

// How long an installed code is valid, and how long a pairing's reply is kept
// for an identical retry.
inline constexpr std::uint64_t kPairingCodeLifetimeSeconds = 600;
inline constexpr std::uint64_t kPairingReplayLifetimeSeconds = 60;

// The wrong code that brings the total since the code was installed to this
// number rotates the code and locks pairing.
inline constexpr std::uint16_t kPairingTotalFailuresLimit = 12;

// Installs `code` for kPairingCodeLifetimeSeconds from now, clears the rebind
// authorization and the lock, and resets the failure counters. The invitation
// and the replay records stay.
void set_pairing_code(state::NativeReceiverState& state, std::string code);

// Draws a new code and installs it. When the draw fails, pairing is left
// without a code, expired (so the next use tries again), locked, without an
// invitation or rebind authorization, and the failure text is returned.
[[nodiscard]] std::expected<void, std::string> rotate_pairing_code(state::NativeReceiverState& state);

// Rotates the code when now is at or after its expiry; the rotation's failure
// text otherwise. A code that is still valid is left alone.
[[nodiscard]] std::expected<void, std::string> rotate_expired_pairing_code(
    state::NativeReceiverState& state);

// Drops the replay records that expired before now (one expiring now stays).
void prune_pairing_replays(state::NativeReceiverState& state);

// Counts one wrong code from `source` in both saturating counters, the
// source's first; returns the new totals.
struct PairingFailureCounts {
  std::uint8_t source = 0;
  std::uint16_t total = 0;
};
PairingFailureCounts record_wrong_pairing_code(state::NativeReceiverState& state,
                                               std::string_view source);

// True when a device record other than the Desktop session's exists (its
// client id trimmed is not exactly "desktop-ui").
bool has_paired_phone(const state::NativeReceiverState& state);

// An invitation is set and not yet over, pairing is not locked, and no phone
// is paired.
bool is_pairing_invitation_open(const state::NativeReceiverState& state);

// Closes the invitation, or opens it until the current code's expiry (rotating
// an expired code first). Opening while locked or while a phone is paired
// closes it instead and still succeeds; only a failed rotation fails.
[[nodiscard]] std::expected<void, std::string> set_pairing_invitation_active(
    state::NativeReceiverState& state, bool active);

}  // namespace corvanta::native_receiver::pairing
