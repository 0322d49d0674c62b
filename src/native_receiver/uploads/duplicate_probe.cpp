/*
 * Gathers the stored resources filed under a content key and later picks the first whose file is
 * intact; the probe carries its own copies from one step to the other, so the second needs no
 * state.
 */
#include "native_receiver/uploads/duplicate_probe.h"

namespace corvanta::native_receiver::uploads {

DuplicateProbe collect_duplicate_probe(const state::NativeReceiverState& state,
                                       const std::optional<state::ContentDedupKey>& key) {
  DuplicateProbe probe;
  probe.key = key;
  if (probe.key) {
    probe.candidates =
        state::content_duplicate_candidates(state.library_index, state.resources, *probe.key);
  }
  probe.checked = probe.candidates.empty();
  return probe;
}

void check_duplicate_probe(DuplicateProbe& probe, const std::filesystem::path& backup_root) {
  if (probe.key)
    probe.found = state::first_intact_duplicate(probe.candidates, backup_root, *probe.key);
  // Set even when no copy was intact, so these candidates are not hashed again.
  probe.checked = true;
}

}  // namespace corvanta::native_receiver::uploads
