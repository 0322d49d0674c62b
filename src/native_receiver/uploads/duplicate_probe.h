// The search for an identical stored copy, split so that hashing the copy
// (which may be gigabytes) never holds the receiver lock: the candidates are
// copied under the lock, hashed without it, and the lock then checks that what
// was hashed still stands before the answer is used.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "native_receiver/state/library_index.h"
#include "native_receiver/state/native_resource.h"
#include "native_receiver/state/receiver_state.h"

namespace corvanta::native_receiver::uploads {

// The candidates as the state held them, and the first whose file checked out.
struct DuplicateProbe {
  std::optional<state::ContentDedupKey> key;
  std::vector<state::NativeResource> candidates;
  std::optional<state::NativeResource> found;
  bool checked = false;  // `found` was computed for exactly these candidates
};

// The resources filed under the key, in ascending id order; nothing to hash
// (no key, or no candidate) leaves it checked.
// Requires: the receiver lock is held.
[[nodiscard]] DuplicateProbe collect_duplicate_probe(
    const state::NativeReceiverState& state, const std::optional<state::ContentDedupKey>& key);

// Hashes the candidates' files. Runs without the lock.
void check_duplicate_probe(DuplicateProbe& probe, const std::filesystem::path& backup_root);

}  // namespace corvanta::native_receiver::uploads
